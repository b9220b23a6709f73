// Whether the link layer reports a station's SABM on a link that is up as a reset (LinkEvent
// Reset). The tests of what the node library makes of a reset run once it does.
#pragma once
#include <vector>

#include "ax25link/link_layer.h"
#include "tests/native/ax25/ax25_test_frames.h"

namespace agwtest {

inline bool linkLayerReportsResets(const ax25link::LinkSettings& settings) {
    ax25link::LinkLayer layer(settings,
                              {[](int, const ax25link::Address&) { return true; },
                               [](const ax25link::LinkKey&, const std::vector<ax25link::Address>&) { return true; }});
    std::vector<std::uint8_t> sabm; // N0BBB to N0AAA, P
    for (auto a : {ax25test::address("N0AAA", 0, true, false), ax25test::address("N0BBB", 0, false, true)})
        sabm.insert(sabm.end(), a.begin(), a.end());
    sabm.push_back(0x3F);
    layer.frameIn(0, sabm.data(), sabm.size(), 0);
    layer.frameIn(0, sabm.data(), sabm.size(), 1);
    std::vector<ax25link::LinkEvent> events;
    layer.takeEvents(events);
    return events.size() == 2 && events[1].kind == ax25link::LinkEvent::Kind::Reset;
}

} // namespace agwtest
