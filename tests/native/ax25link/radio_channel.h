// One direction of a simulated radio channel at its real rate: frames handed over back to back
// make one transmission, kept or lost as a whole; each transmission's span is recorded. On half
// duplex a transmission waits for the other direction's to end.
#pragma once
#include <functional>
#include <utility>
#include <vector>

#include "tests/native/ax25link/link_fixture.h"

namespace linktest {

struct Channel {
    int baud;
    const Channel* other = nullptr; // half duplex: the other direction
    Millis txDelay = 300;
    std::function<bool(const Bytes& firstFrame, Millis start)> lose; // asked as a transmission starts
    bool gone = false;                                               // the far station has vanished: nothing passes
    struct Span {
        Millis start, end;
        bool lost;
        std::size_t bytes;
    };
    std::vector<Span> spans;
    std::vector<std::pair<Millis, Bytes>> inFlight;

    void send(Bytes frame, Millis now) {
        // Frames join the transmission on air, unless the other side waits to key up after it.
        bool joins = !spans.empty() && spans.back().end >= now;
        if (joins && other && !other->spans.empty() && other->spans.back().start > spans.back().start) joins = false;
        if (!joins) {
            Millis start = now;
            if (other && !other->spans.empty()) start = std::max(start, other->spans.back().end);
            start += txDelay;
            const bool lost = gone || (lose && lose(frame, start));
            spans.push_back(Span{start, start, lost, 0});
        }
        Span& s = spans.back();
        s.end += airTime(frame.size(), baud);
        s.bytes += frame.size();
        if (!s.lost && !gone) inFlight.emplace_back(s.end, std::move(frame));
    }
    Millis next() const { return inFlight.empty() ? -1 : inFlight.front().first; }
    // The frames whose air time has ended by now, in order.
    std::vector<Bytes> arrived(Millis now) {
        std::vector<Bytes> r;
        while (next() >= 0 && next() <= now) {
            r.push_back(std::move(inFlight.front().second));
            inFlight.erase(inFlight.begin());
        }
        return r;
    }
};

} // namespace linktest
