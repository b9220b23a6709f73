// The node library's log as the console shows it: what the library appends to zel32.log, cut
// into lines, each without the library's own date and time (the console gives its own).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace kivconsole {

class LogLines {
public:
    // Takes the bytes appended since the last call; returns the lines they complete, with \xNN
    // for bytes outside 0x20..0x7E. A line still being written waits for its end.
    std::vector<std::string> feed(const char* bytes, std::size_t count);

private:
    std::string partial_;
};

// A line of the node library's log as the console shows it: "node library: engine connected";
// the library's own lines that name it already ("node library unloaded") keep one prefix.
std::string nodeLibraryLine(const std::string& line);

// "2026-12-19 06:01:02.345 engine connected" gives "engine connected"; a line without that
// stamp stays as it is.
std::string withoutTimeStamp(const std::string& line);

} // namespace kivconsole
