// The node library's log: one line per engine event, each with a local time stamp. Data bytes
// appear only when the settings ask for them. A run of lines of one kind (the same text, or the
// same key: frames for links never made, say) is written in full for its first few lines only,
// then counted and summarised; the file is bounded and rolls over to NAME.1.
#pragma once
#include <cstdint>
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
    bool open(const std::string& path, std::size_t maxBytes = 1024 * 1024);
    void close();
    // key: lines of one kind whose texts differ (empty: the text itself is the kind).
    void line(const std::string& text, const std::string& key = "");
    // Lines not written so far because they repeated (summaries are written, these not).
    std::uint64_t suppressed() const;

    static constexpr int kRunShown = 3;         // lines of one kind written before counting
    static constexpr int kSummaryEvery = 10000; // a long run is summarised this often
    // The latest lines without their time stamps, oldest first (for tests and diagnostics).
    std::vector<std::string> recent() const;

private:
    void write(const std::string& text);
    void summarise();

    mutable std::mutex m_;
    std::FILE* file_ = nullptr;
    std::string path_;
    std::size_t maxBytes_ = 0;
    std::size_t size_ = 0;
    std::deque<std::string> recent_;
    std::string runKey_;
    std::string runText_;    // the run's latest line
    std::uint64_t run_ = 0;  // lines of the run so far
    std::uint64_t held_ = 0; // of them not yet summarised
    std::uint64_t suppressed_ = 0;
};

// Bytes as printable text: ASCII as is, CR as \r, everything else as \xHH.
std::string escapedBytes(const void* bytes, std::size_t count);

} // namespace agw
