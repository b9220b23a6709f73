// The node library's log: one line per engine event, each with a local time stamp. Data bytes
// appear only when the settings ask for them. A run of lines of one kind (the same text, or the
// same key: frames for links never made, say) is written in full for its first few lines only,
// then counted and summarised; the file is bounded and rolls over to NAME.1, and each new file
// begins with the lines that say how the library runs (its start, its settings, the engine).
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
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
    // A line that says how the library runs, written now and again at the head of each file
    // after a roll-over. slot names what it tells ("start", "settings", "engine"); a line
    // replaces the slot's earlier lines, or joins them with add.
    void headLine(const std::string& slot, const std::string& text, bool add = false);
    // Lines not written so far because they repeated (summaries are written, these not).
    std::uint64_t suppressed() const;

    static constexpr int kRunShown = 3;         // lines of one kind written before counting
    static constexpr int kSummaryEvery = 10000; // a long run is summarised this often
    // The latest lines without their time stamps, oldest first (for tests and diagnostics).
    std::vector<std::string> recent() const;

private:
    void write(const std::string& text);
    void append(const std::string& text); // to the file as it is, and to recent_
    void summarise();

    mutable std::mutex m_;
    std::FILE* file_ = nullptr;
    std::string path_;
    std::size_t maxBytes_ = 0;
    std::size_t size_ = 0;
    std::deque<std::string> recent_;
    std::vector<std::pair<std::string, std::vector<std::string>>> heads_; // slot, its lines
    std::string runKey_;
    std::string runText_;    // the run's latest line
    std::uint64_t run_ = 0;  // lines of the run so far
    std::uint64_t held_ = 0; // of them not yet summarised
    std::uint64_t suppressed_ = 0;
};

// Bytes as printable text: ASCII as is, CR as \r, everything else as \xHH.
std::string escapedBytes(const void* bytes, std::size_t count);

} // namespace agw
