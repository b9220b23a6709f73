#include "ipgate/driver_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "framework/log_time.h"

namespace ipgate {

namespace {

// As the node library's log: at this size the file becomes NAME.1 (replacing an older one) and a
// new one starts, so that a port under attack for months never fills the disk.
constexpr long kMaxLogBytes = 1024 * 1024;

struct Log {
    std::mutex m;
    std::FILE* file = nullptr;
    std::string path;
    long size = 0;
    int holders = 0;
};

Log& theLog() {
    static Log log;
    return log;
}

std::FILE* openForAppend(const std::string& path, long* size) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    *size = 0;
    if (file && std::fseek(file, 0, SEEK_END) == 0) *size = std::max(0L, std::ftell(file));
    return file;
}

// Under the lock. Lines are few (refusals, time-outs, ended channels): each goes out at once,
// so that the file is complete whenever the operator looks.
void writeLine(std::FILE*& file, const std::string& path, long& size, const std::string& text) {
    const std::string line = kiv::logTimeStamp() + " " + text + "\n";
    if (size > 0 && size + static_cast<long>(line.size()) > kMaxLogBytes) {
        std::fclose(file);
        const std::string old = path + ".1";
        std::remove(old.c_str());
        std::rename(path.c_str(), old.c_str());
        file = openForAppend(path, &size);
        if (!file) return;
    }
    std::fputs(line.c_str(), file);
    std::fflush(file);
    size += static_cast<long>(line.size());
}

} // namespace

void holdDriverLog(const std::string& path) {
    Log& log = theLog();
    std::lock_guard<std::mutex> g(log.m);
    ++log.holders;
    if (log.file && log.path == path) return;
    if (log.file) std::fclose(log.file);
    log.file = openForAppend(path, &log.size);
    log.path = path;
}

void releaseDriverLog() {
    Log& log = theLog();
    std::lock_guard<std::mutex> g(log.m);
    if (log.holders > 0 && --log.holders > 0) return;
    if (log.file) std::fclose(log.file);
    log.file = nullptr;
    log.path.clear();
}

void driverLog(const char* format, ...) {
    Log& log = theLog();
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> g(log.m);
    if (log.file) writeLine(log.file, log.path, log.size, text);
}

void driverLogTo(const std::string& path, const std::string& text) {
    Log& log = theLog();
    std::lock_guard<std::mutex> g(log.m);
    if (log.file && log.path == path) {
        writeLine(log.file, log.path, log.size, text);
        return;
    }
    long size = 0;
    std::FILE* file = openForAppend(path, &size);
    if (file) writeLine(file, path, size, text);
    if (file) std::fclose(file);
}

} // namespace ipgate
