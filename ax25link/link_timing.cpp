/*
 * Integer arithmetic for air times and T1: sample() updates the averages from which timeout()
 * derives its wait, with the initial value used until the first sample.
 */
#include "ax25link/link_timing.h"

#include <algorithm>

namespace ax25link {

namespace {
constexpr std::size_t kFcsAndFlags = 4;
}

Millis airTime(std::size_t frameBytes, int baud) {
    if (baud <= 0) baud = 1200;
    std::int64_t bits = static_cast<std::int64_t>(frameBytes + kFcsAndFlags) * 8;
    bits += bits / 20;
    // Rounds up to a whole millisecond: 16 bytes make 168 bits with stuffing, 140 ms at 1200 Bd.
    return (bits * 1000 + baud - 1) / baud;
}

RoundTrip::RoundTrip(Millis initial, Millis floor, Millis ceiling)
    : initial_(initial), floor_(floor), ceiling_(std::max(floor, ceiling)) {}

void RoundTrip::sample(Millis rtt) {
    rtt = std::max<Millis>(rtt, 0);
    if (samples_ == 0) {
        srtt_ = rtt;
        rttvar_ = rtt / 2;
    } else {
        // The deviation is taken from the average as it stood before this sample moves it.
        Millis err = rtt > srtt_ ? rtt - srtt_ : srtt_ - rtt;
        rttvar_ = (3 * rttvar_ + err) / 4;
        srtt_ = (7 * srtt_ + rtt) / 8;
    }
    ++samples_;
}

Millis RoundTrip::timeout(int retry) const {
    Millis base = samples_ == 0 ? initial_ : srtt_ + 4 * rttvar_;
    base = std::clamp(base, floor_, ceiling_);
    return std::min(ceiling_, base + base * std::max(retry, 0) / 8);
}

} // namespace ax25link
