// A node port's opening settings as a host gives them, for the node driver's tests in both modes.
#pragma once
#include <cstdint>
#include <cstring>

#include "kivdrv.h"

namespace testsupport {

inline KivPortConfig nodeConfig(std::int32_t channels, const char* call = "N0CALL", std::int32_t nodePort = 1) {
    KivPortConfig c{};
    c.channelCount = channels;
    c.nodePort = nodePort;
    std::strncpy(c.callsign, call, sizeof c.callsign - 1);
    return c;
}

} // namespace testsupport
