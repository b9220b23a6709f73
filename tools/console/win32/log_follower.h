// Follows the AGW node library's log file (zel32.log in the console's --agw folder), so that the
// console shows what the library tells about the engine: connected, lost, not reachable. The
// library appends to the file and flushes each line; the console reads what was added since it
// last looked, on its window's timer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/console/log_lines.h"

namespace kivconsole {

class LogFollower {
public:
    // From the file's present end on: what earlier runs wrote is not shown again.
    void start(const std::string& path);
    bool active() const { return !path_.empty(); }
    // The lines added since the last call.
    std::vector<std::string> poll();

private:
    std::string path_;
    std::uint64_t offset_ = 0;
    LogLines lines_;
};

} // namespace kivconsole
