#include "ipgate/driver_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "framework/log_time.h"
#include "platform/append_file.h"

namespace ipgate {

namespace {

// As the node library's log: at this size the file becomes NAME.1 (replacing an older one) and a
// new one starts, so that a port under attack for months never fills the disk.
constexpr long kMaxLogBytes = 1024 * 1024;

struct LogFile {
    plat::AppendFile* file = nullptr;
    std::string path;
    long size = 0;

    bool open(const std::string& where) {
        close();
        path = where;
        file = plat::appendFileOpen(where.c_str(), &size);
        return file != nullptr;
    }
    void close() {
        plat::appendFileClose(file);
        file = nullptr;
    }
    // Each line goes out at once, so that the file is complete whenever the operator looks.
    void write(const std::string& text) {
        const std::string line = kiv::logTimeStamp() + " " + text + "\n";
        if (size > 0 && size + static_cast<long>(line.size()) > kMaxLogBytes) {
            close();
            plat::replaceFile(path.c_str(), (path + ".1").c_str());
            if (!open(path)) return;
        }
        if (plat::appendFileWrite(file, line.data(), line.size())) size += static_cast<long>(line.size());
    }
};

struct Log {
    std::mutex m;
    LogFile held;
    int holders = 0;
};

// At namespace scope, not a function's static: under Wine the guard of a function's static
// makes thread objects on the first call of each load that the unload does not give back.
Log gLog;

Log& theLog() { return gLog; }

} // namespace

void holdDriverLog(const std::string& path) {
    Log& log = theLog();
    std::lock_guard<std::mutex> g(log.m);
    ++log.holders;
    if (log.held.file && log.held.path == path) return;
    log.held.open(path);
}

void releaseDriverLog() {
    Log& log = theLog();
    std::lock_guard<std::mutex> g(log.m);
    if (log.holders > 0 && --log.holders > 0) return;
    log.held.close();
    log.held.path.clear();
}

void driverLog(const char* format, ...) {
    Log& log = theLog();
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> g(log.m);
    if (log.held.file) log.held.write(text);
}

void driverLogTo(const std::string& path, const std::string& text) {
    Log& log = theLog();
    std::lock_guard<std::mutex> g(log.m);
    if (log.held.file && log.held.path == path) {
        log.held.write(text);
        return;
    }
    LogFile once;
    if (once.open(path)) once.write(text);
    once.close();
}

} // namespace ipgate
