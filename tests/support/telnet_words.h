// What the telnet port's scenarios listen for: the texts a caller turned away hears, the word a
// caller's first reply comes down to, and the driver's log read back without its time stamps.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/loopback_caller.h"

namespace testsupport {

const std::string kBusy = "Sorry, no more channel available. Disconnecting...\r";
const std::string kRefused = "Too many failed logins from your address. Disconnecting...\r\n";

// What the caller first hears: "greeted", "busy" (no room, then closed), "refused" (too many
// failed logins, then closed) or "closed" (no word); otherwise what came.
inline std::string firstWord(LoopbackCaller& c) {
    std::string got = c.receiveUntil(" : ");
    if (got.find("Callsign : ") != std::string::npos) return "greeted";
    if (got == kBusy && c.closedByPeer()) return "busy";
    if (got == kRefused && c.closedByPeer()) return "refused";
    if (got.empty() && c.closedByPeer()) return "closed";
    return "other: " + got;
}

// The lines of a log without their time stamps ("2026-12-19 06:00:00.000 ").
inline std::vector<std::string> logLinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line.size() > 24 ? line.substr(24) : line);
        at = end + 1;
    }
    return lines;
}

} // namespace testsupport
