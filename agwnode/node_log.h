// The node library's log: one line per engine event, each with a local time stamp. Data bytes
// appear only when the settings ask for them.
#pragma once
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace agw {

class NodeLog {
public:
    ~NodeLog();
    // Appends to the file from now on; false when it cannot be opened (lines are then only kept
    // in memory).
    bool open(const std::string& path);
    void close();
    void line(const std::string& text);
    // The latest lines without their time stamps, oldest first (for tests and diagnostics).
    std::vector<std::string> recent() const;

private:
    mutable std::mutex m_;
    std::FILE* file_ = nullptr;
    std::deque<std::string> recent_;
};

// Bytes as printable text: ASCII as is, CR as \r, everything else as \xHH.
std::string escapedBytes(const void* bytes, std::size_t count);

} // namespace agw
