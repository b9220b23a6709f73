/*
 * Writes stamped lines to a size-bounded file and holds back long runs of like lines. A text goes
 * through line, which decides whether it continues the current run, then through write, which
 * handles the file and the list of recent lines. Public methods take the mutex; summarise and
 * write expect it held, since locking it again would deadlock.
 */
#include "agwnode/node_log.h"

#include "framework/log_time.h"

namespace agw {

namespace {
constexpr std::size_t kRecentLines = 500;
} // namespace

NodeLog::~NodeLog() { close(); }

bool NodeLog::open(const std::string& path, std::size_t maxBytes) {
    std::lock_guard<std::mutex> g(m_);
    if (file_) std::fclose(file_);
    path_ = path;
    maxBytes_ = maxBytes;
    file_ = std::fopen(path.c_str(), "a");
    // The length already in the file counts towards maxBytes_, so the limit holds across restarts.
    size_ = 0;
    if (file_ && std::fseek(file_, 0, SEEK_END) == 0) {
        const long at = std::ftell(file_);
        size_ = at > 0 ? static_cast<std::size_t>(at) : 0;
    }
    return file_ != nullptr;
}

void NodeLog::close() {
    std::lock_guard<std::mutex> g(m_);
    // The summary has to come before fclose, or the count of held lines would miss the file.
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
    // The ended run is summarised before runText_ is overwritten, because the summary quotes its
    // last line.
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
    held_ = 0;
    write(std::to_string(n) + " more line" + (n == 1 ? "" : "s") + " like this not written, the last: " + runText_);
}

void NodeLog::write(const std::string& text) {
    if (file_) {
        const std::string stamped = kiv::logTimeStamp() + " " + text + "\n";
        // With size_ at 0 there is no roll over, so a line longer than the limit still goes into
        // an empty file.
        if (maxBytes_ > 0 && size_ > 0 && size_ + stamped.size() > maxBytes_) {
            // Roll over: the full file becomes NAME.1 (replacing an older one), a new one starts.
            std::fclose(file_);
            const std::string old = path_ + ".1";
            std::remove(old.c_str());
            std::rename(path_.c_str(), old.c_str());
            file_ = std::fopen(path_.c_str(), "a");
            size_ = 0;
        }
        if (file_) {
            std::fputs(stamped.c_str(), file_);
            // Flushed line by line, so that what was logged before a crash is not left in the
            // stdio buffer.
            std::fflush(file_);
            size_ += stamped.size();
        }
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
            // The backslash is left out here and becomes \x5c, so a literal backslash in the data
            // cannot be taken for an escape.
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
