#include "ipgate/driver_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "framework/log_time.h"

namespace ipgate {

namespace {

struct Log {
    std::mutex m;
    std::FILE* file = nullptr;
    std::string path;
    int holders = 0;
};

Log& theLog() {
    static Log log;
    return log;
}

// Under the lock. Lines are few (refusals, time-outs, ended channels): each goes out at once,
// so that the file is complete whenever the operator looks.
void writeLine(std::FILE* file, const std::string& text) {
    std::fprintf(file, "%s %s\n", kiv::logTimeStamp().c_str(), text.c_str());
    std::fflush(file);
}

} // namespace

void holdDriverLog(const std::string& path) {
    Log& log = theLog();
    std::lock_guard<std::mutex> g(log.m);
    ++log.holders;
    if (log.file && log.path == path) return;
    if (log.file) std::fclose(log.file);
    log.file = std::fopen(path.c_str(), "a");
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
    if (log.file) writeLine(log.file, text);
}

void driverLogTo(const std::string& path, const std::string& text) {
    Log& log = theLog();
    std::lock_guard<std::mutex> g(log.m);
    if (log.file && log.path == path) {
        writeLine(log.file, text);
        return;
    }
    if (std::FILE* file = std::fopen(path.c_str(), "a")) {
        writeLine(file, text);
        std::fclose(file);
    }
}

} // namespace ipgate
