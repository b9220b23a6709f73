#include "ax25link/link_timing.h"

#include <algorithm>
#include <cmath>

namespace ax25link {

namespace {
// ms per byte: about 160 kbit/s and 140 bit/s. A path said to be faster (one without air time)
// is believed: held to 160 kbit/s it would seem to queue what it has long delivered.
constexpr double kFastest = 0.05, kSlowest = 60.0;
constexpr double kMinSpread = 150;       // ms: never trust a round trip to within less
constexpr double kRateSampleBytes = 100; // below this a sample tells little about the rate
// A sample counts as the rate's measurement only when the bytes' air time outweighs what a late
// answer adds: from a short frame (a first line, an XID beside it) a turnaround of a few hundred
// ms reads as a slow channel, and a lost burst would then be waited for at that rate.
constexpr double kRateMeasureBytes = 512;
constexpr double kGain = 0.25;

double perByteAt(int baud) { return 8.4 * 1000.0 / (baud > 0 ? baud : 1200); }
} // namespace

Millis airTime(std::size_t frameBytes, int baud) {
    if (baud <= 0) baud = 1200;
    std::int64_t bits = static_cast<std::int64_t>(frameBytes + kFcsAndFlags) * 8;
    bits += bits / 20;
    // Rounds up to a whole millisecond: 16 bytes make 168 bits with stuffing, 140 ms at 1200 Bd.
    return (bits * 1000 + baud - 1) / baud;
}

RoundTrip::RoundTrip(Millis initial, Millis floor, Millis ceiling, int baudGuess, int slowestBaud)
    : initial_(initial), floor_(floor), ceiling_(std::max(floor, ceiling)),
      fastest_(std::min(kFastest, perByteAt(baudGuess))),
      slowest_(perByteAt(slowestBaud > 0 ? std::min(slowestBaud, baudGuess) : baudGuess)),
      msPerByte_(perByteAt(baudGuess)) {}

void RoundTrip::sample(Millis rtt, std::size_t bytesAhead, double burstAhead) {
    const double r = static_cast<double>(std::max<Millis>(rtt, 0));
    double bytes = static_cast<double>(bytesAhead);
    if (samples_ == 0) {
        srtt_ = std::max(0.0, r - bytes * msPerByte_);
        rttvar_ = srtt_ / 2;
    } else {
        if (bytes >= kRateMeasureBytes && !rateMeasured_) {
            // The first rate seen replaces the guess when it is faster. A slower one is taken up
            // to the slowest rate the path plausibly has (a path guessed to have no air time may
            // end on a radio behind a gateway, where the window queues); beyond that it may be a
            // late acknowledgement, and is only taken in steps.
            msPerByte_ = std::clamp(std::min((r - srtt_) / bytes, std::max(msPerByte_, slowest_)), fastest_, kSlowest);
            rateMeasured_ = true;
        }
        // On half duplex the answer to a frame cannot come before the end of the transmission
        // it went in: an answer that the rest of its burst explains better is the burst's (read
        // as the frame's own it would make T1 wary of every answer by the burst's air time).
        if (burstAhead > bytes &&
            std::fabs(r - (srtt_ + burstAhead * msPerByte_)) < std::fabs(r - (srtt_ + bytes * msPerByte_)))
            bytes = burstAhead;
        // The error is shared between the two parts by how much the bytes could explain it (a
        // normalised least-mean-squares step). The rate is a property of the channel: a late
        // answer (an acknowledgement lost, the next one taken) moves it little, a quick one fully.
        const double residual = r - (srtt_ + bytes * msPerByte_);
        const double x = bytes / kRateSampleBytes;
        const double norm = 1 + x * x;
        srtt_ = std::max(0.0, srtt_ + kGain * residual / norm);
        msPerByte_ += (residual > 0 ? kGain / 8 : kGain) * residual * x / norm / kRateSampleBytes;
        rttvar_ = (3 * rttvar_ + std::fabs(residual)) / 4;
    }
    msPerByte_ = std::clamp(msPerByte_, fastest_, kSlowest);
    ++samples_;
}

Millis RoundTrip::timeout(int retry, std::size_t bytesAhead) const {
    const double fixed = samples_ == 0 ? static_cast<double>(initial_) : srtt_ + std::max(4 * rttvar_, kMinSpread);
    Millis t = std::clamp(static_cast<Millis>(fixed), floor_, ceiling_);
    t = std::min(ceiling_, t + t * std::max(retry, 0) / 8);
    // The ceiling bounds the wait for the answer, not our own frames' air time: at 1200 Bd the
    // default window is a minute on air, and its answer can only come after it.
    return t + airAhead(bytesAhead);
}

Millis RoundTrip::airAhead(std::size_t bytesAhead) const {
    const double ahead = static_cast<double>(bytesAhead) * msPerByte_;
    return static_cast<Millis>(samples_ == 0 ? ahead : ahead * 1.125);
}

Millis RoundTrip::likely(std::size_t bytesAhead, double msPerByte) const {
    const double fixed = samples_ == 0 ? static_cast<double>(initial_) : srtt_ + kMinSpread;
    return static_cast<Millis>(fixed + static_cast<double>(bytesAhead) * msPerByte);
}

Millis RoundTrip::airOf(std::size_t bytes) const {
    return static_cast<Millis>(static_cast<double>(bytes) * msPerByte_);
}

} // namespace ax25link
