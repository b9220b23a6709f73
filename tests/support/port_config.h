// A port's opening settings as a host gives them, for the tests of both drivers in both modes.
#pragma once
#include <cstdint>
#include <cstring>

#include "kivdrv.h"

namespace testsupport {

// A telnet port listening on `tcp`.
inline KivPortConfig telnetConfig(std::uint16_t tcp, std::int32_t channels, const char* call = "N0CALL") {
    KivPortConfig c{};
    c.tcpPort = tcp;
    c.channelCount = channels;
    std::strncpy(c.callsign, call, sizeof c.callsign - 1);
    return c;
}

// A node port on the node's port `nodePort`.
inline KivPortConfig nodeConfig(std::int32_t channels, const char* call = "N0CALL", std::int32_t nodePort = 1) {
    KivPortConfig c{};
    c.channelCount = channels;
    c.nodePort = nodePort;
    std::strncpy(c.callsign, call, sizeof c.callsign - 1);
    return c;
}

} // namespace testsupport
