// Time on the link layer's clock: air times at the radio's bit rate, and the round-trip estimate
// behind T1. Times are milliseconds on the owner's clock.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ax25link {

using Millis = std::int64_t;

// How long a frame of this many bytes (address field to the last information byte) stays on air:
// the bytes with the FCS and the flags, one bit in twenty added for bit stuffing.
Millis airTime(std::size_t frameBytes, int baud);

// T1 in the style of TCP's retransmission timer: a smoothed round trip and its mean deviation.
// A sample is the time from the end of a frame's transmission to the answer that acknowledged it,
// taken only from frames sent once; the answer time of the peer, the air time of its answer and
// both key-up delays are in it, our own queue of frames is not.
class RoundTrip {
public:
    RoundTrip(Millis initial, Millis floor, Millis ceiling);
    void sample(Millis rtt);
    // The wait before try number retry (0 = the first transmission): grows by an eighth per try,
    // so that ten tries at 1200 Bd end within the node's connect time-out (about 50 s).
    Millis timeout(int retry) const;
    bool measured() const { return samples_ > 0; }

private:
    Millis initial_, floor_, ceiling_;
    Millis srtt_ = 0, rttvar_ = 0;
    int samples_ = 0;
};

} // namespace ax25link
