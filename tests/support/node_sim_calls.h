// The simulated node library's call log, read through its scripting calls: the same natively
// (the simulator linked in) and under Wine (its zel32.dll).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/zel32sim/sim_script.h"

namespace testsupport {

// Every node call since the last SimClearCalls, oldest first.
inline std::vector<std::string> simCalls() {
    std::vector<std::string> out;
    for (std::int32_t i = 0, n = SimCallCount(); i < n; ++i) {
        std::int32_t len = SimCallText(i, nullptr, 0);
        std::string text(static_cast<size_t>(len) + 1, '\0');
        SimCallText(i, &text[0], len + 1);
        text.resize(static_cast<size_t>(len));
        out.push_back(text);
    }
    return out;
}

} // namespace testsupport
