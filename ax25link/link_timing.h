// Time on the link layer's clock: air times at a bit rate, and the round-trip estimate behind
// T1. Times are milliseconds on the owner's clock.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ax25link {

using Millis = std::int64_t;

// What a frame takes on air beyond its bytes: the FCS and the flags around it.
constexpr std::size_t kFcsAndFlags = 4;

// How long a frame of this many bytes (address field to the last information byte) stays on air:
// the bytes with the FCS and the flags, one bit in twenty added for bit stuffing.
Millis airTime(std::size_t frameBytes, int baud);

// T1 in the style of TCP's retransmission timer, for a channel whose speed is not known: a
// round trip is a fixed part (key-ups, the peer's answer, its frame) and a part that grows with
// the bytes this link had handed to the TNC ahead of the answer (our own queue and air time).
// Both are learnt from samples: the time from handing a frame to the TNC to the answer that
// acknowledged it, taken only from frames sent once (Karn's rule). The bit rate given is only
// the first guess of the per-byte part; the slowest is that of the slowest hop the path may
// plausibly have (0: the guess).
class RoundTrip {
public:
    RoundTrip(Millis initial, Millis floor, Millis ceiling, int baudGuess, int slowestBaud = 0);
    // A round trip of a frame with bytesAhead bytes queued up to its end, and burstAhead up to the
    // end of the burst it was handed over in.
    void sample(Millis rtt, std::size_t bytesAhead, double burstAhead = 0);
    // The wait for an answer to a frame with bytesAhead bytes queued up to its end, before try
    // number retry (0 = the first transmission): the air time of those bytes (airAhead) and a
    // fixed part, which grows by an eighth per try (so that ten tries at 1200 Bd end within the
    // node's connect time-out, about 50 s) and is bounded by the ceiling.
    Millis timeout(int retry, std::size_t bytesAhead) const;
    Millis airAhead(std::size_t bytesAhead) const;
    // When the answer comes if all goes well and the bytes ahead go at this rate: the fixed part
    // with a small margin, no allowance for its variance (for a poll that costs little if early).
    Millis likely(std::size_t bytesAhead, double msPerByte) const;
    // How long this many bytes take on air at the rate learnt so far.
    Millis airOf(std::size_t bytes) const;
    double msPerByte() const { return msPerByte_; }
    bool measured() const { return samples_ > 0; }
    bool rateMeasured() const { return rateMeasured_; }

private:
    Millis initial_, floor_, ceiling_;
    double fastest_;               // ms per byte: no rate is believed faster than this
    double slowest_;               // ms per byte: a first rate measured is taken up to this
    double srtt_ = 0, rttvar_ = 0; // of the fixed part, ms
    double msPerByte_;
    int samples_ = 0;
    bool rateMeasured_ = false;
};

} // namespace ax25link
