/*
 * Filters repeated lines, then writes the rest to a size-bounded file and a short in-memory
 * history. Public calls take the mutex and pass text down through write, which may roll the file
 * over, to append, which stores it. The private helpers expect the mutex to be held already and
 * must not lock it again.
 */
#include "agwnode/node_log.h"

#include <algorithm>

#include "framework/log_time.h"

namespace agw {

namespace {
constexpr std::size_t kRecentLines = 500;
// Head lines kept: a few kilobytes at most, well inside the smallest file bound (16 KiB).
constexpr std::size_t kHeadLinesPerSlot = 16; // settings problems, say
constexpr std::size_t kHeadLineKept = 160;    // characters of each
} // namespace

NodeLog::~NodeLog() { close(); }

bool NodeLog::open(const std::string& path, std::size_t maxBytes) {
    std::lock_guard<std::mutex> g(m_);
    if (file_) std::fclose(file_);
    path_ = path;
    maxBytes_ = maxBytes;
    file_ = std::fopen(path.c_str(), "a");
    size_ = 0;
    // Bytes already in the file count towards the bound, so a restart does not begin a fresh
    // allowance.
    if (file_ && std::fseek(file_, 0, SEEK_END) == 0) {
        const long at = std::ftell(file_);
        size_ = at > 0 ? static_cast<std::size_t>(at) : 0;
    }
    return file_ != nullptr;
}

void NodeLog::close() {
    std::lock_guard<std::mutex> g(m_);
    // Must precede the fclose, or the count of held lines would miss the file.
    summarise();
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void NodeLog::line(const std::string& text, const std::string& key) {
    std::lock_guard<std::mutex> g(m_);
    const std::string& kind = key.empty() ? text : key;
    if (run_ > 0 && kind == runKey_) {
        ++run_;
        runText_ = text;
        if (run_ <= static_cast<std::uint64_t>(kRunShown)) {
            write(text);
        } else {
            ++held_;
            ++suppressed_;
            if (held_ >= static_cast<std::uint64_t>(kSummaryEvery)) summarise();
        }
        return;
    }
    // Comes before runText_ is replaced, because the summary quotes the old run's last line.
    summarise();
    runKey_ = kind;
    runText_ = text;
    run_ = 1;
    write(text);
}

std::uint64_t NodeLog::suppressed() const {
    std::lock_guard<std::mutex> g(m_);
    return suppressed_;
}

void NodeLog::summarise() {
    if (held_ == 0) return;
    const std::uint64_t n = held_;
    // Only held_ restarts; run_ stays, so a long run goes on being counted rather than shown
    // again.
    held_ = 0;
    write(std::to_string(n) + " more line" + (n == 1 ? "" : "s") + " like this not written, the last: " + runText_);
}

void NodeLog::headLine(const std::string& slot, const std::string& text, bool add) {
    std::lock_guard<std::mutex> g(m_);
    summarise();
    // Ends the current run: the same kind of line after a head line is written in full again.
    runKey_.clear();
    run_ = 0;
    auto it = std::find_if(heads_.begin(), heads_.end(), [&](const auto& h) { return h.first == slot; });
    if (it == heads_.end()) it = heads_.insert(heads_.end(), {slot, {}});
    if (!add) it->second.clear();
    if (it->second.size() < kHeadLinesPerSlot) it->second.push_back(text.substr(0, kHeadLineKept));
    write(text);
}

void NodeLog::write(const std::string& text) {
    if (file_) {
        // The 2 is the space after the stamp and the newline.
        const std::size_t length = kiv::logTimeStamp().size() + text.size() + 2;
        // An empty file never rolls over, so a line longer than the bound is still written.
        if (maxBytes_ > 0 && size_ > 0 && size_ + length > maxBytes_) {
            // Roll over: the full file becomes NAME.1 (replacing an older one), a new one starts
            // with the lines that say how the library runs.
            std::fclose(file_);
            const std::string old = path_ + ".1";
            std::remove(old.c_str());
            std::rename(path_.c_str(), old.c_str());
            file_ = std::fopen(path_.c_str(), "a");
            size_ = 0;
            if (file_ && !heads_.empty()) {
                // Uses append, not write, so the head lines cannot set off another roll-over.
                append("log continued from " + old + "; as the library runs:");
                for (const auto& h : heads_)
                    for (const std::string& l : h.second) append("  " + l);
            }
        }
    }
    append(text);
}

void NodeLog::append(const std::string& text) {
    if (file_) {
        const std::string stamped = kiv::logTimeStamp() + " " + text + "\n";
        std::fputs(stamped.c_str(), file_);
        std::fflush(file_);
        size_ += stamped.size();
    }
    recent_.push_back(text);
    if (recent_.size() > kRecentLines) recent_.pop_front();
}

std::vector<std::string> NodeLog::recent() const {
    std::lock_guard<std::mutex> g(m_);
    return std::vector<std::string>(recent_.begin(), recent_.end());
}

std::string escapedBytes(const void* bytes, std::size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (p[i] == '\r') {
            out += "\\r";
        } else if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\') {
            out += static_cast<char>(p[i]);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", p[i]);
            out += hex;
        }
    }
    return out;
}

} // namespace agw
