#include "agwnode/node_log.h"

#include <chrono>
#include <ctime>

namespace agw {

namespace {
constexpr std::size_t kRecentLines = 500;

std::string timeStamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    char text[64] = "";
    if (const std::tm* tm = std::localtime(&t)) { // called under the log's lock
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm->tm_year + 1900, tm->tm_mon + 1,
                      tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, ms);
    }
    return text;
}
} // namespace

NodeLog::~NodeLog() { close(); }

bool NodeLog::open(const std::string& path) {
    std::lock_guard<std::mutex> g(m_);
    if (file_) std::fclose(file_);
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
}

void NodeLog::close() {
    std::lock_guard<std::mutex> g(m_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void NodeLog::line(const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    if (file_) {
        std::fprintf(file_, "%s %s\n", timeStamp().c_str(), text.c_str());
        std::fflush(file_);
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
