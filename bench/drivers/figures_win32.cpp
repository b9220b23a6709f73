// The process figures of the benchmarks under Wine: from Linux's /proc, which Wine shows as
// part of drive Z:.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/drivers/bench_host.h"

namespace benchhost {

const char* systemName() { return "wine"; }

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

namespace {

// Under Wine the Linux file system is drive Z:, /proc included.
std::string readUnixFile(const std::string& path) {
    std::string text;
    HANDLE f = CreateFileA(("Z:" + path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return text;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    CloseHandle(f);
    return text;
}

std::vector<std::string> unixFolder(const std::string& path) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA e;
    HANDLE h = FindFirstFileA(("Z:" + path + "/*").c_str(), &e);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (e.cFileName[0] != '.') names.push_back(e.cFileName);
    } while (FindNextFileA(h, &e));
    FindClose(h);
    return names;
}

// Nanoseconds run by every thread of a Linux process (schedstat's first field), in seconds.
double unixProcessCpuSeconds(const std::string& proc) {
    double total = 0;
    for (const std::string& task : unixFolder(proc + "/task"))
        total += std::strtoull(readUnixFile(proc + "/task/" + task + "/schedstat").c_str(), nullptr, 10) / 1e9;
    return total;
}

// An entry NAME=... of a Linux process's environment, empty when absent.
std::string environmentEntry(const std::string& proc, const std::string& name) {
    std::string env = readUnixFile(proc + "/environ");
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        if (env.compare(at, name.size() + 1, name + "=") == 0) return env.substr(at, end - at);
        at = end + 1;
    }
    return "";
}

// The /proc folders of the wine server and of this process ("" when not found). The wine
// server opens files for its clients, so /proc/self read from here is the server's.
struct UnixProcs {
    std::string server, self;
};

const UnixProcs& unixProcs() {
    static const UnixProcs procs = [] {
        UnixProcs p;
        std::string pid = readUnixFile("/proc/self/stat");
        pid = pid.substr(0, pid.find(' '));
        if (pid.empty() || readUnixFile("/proc/" + pid + "/comm").compare(0, 10, "wineserver") != 0) return p;
        p.server = "/proc/" + pid;
        // This process: the one of the server's prefix that runs this program.
        std::string prefix = environmentEntry(p.server, "WINEPREFIX");
        char path[MAX_PATH] = "";
        GetModuleFileNameA(nullptr, path, sizeof path);
        std::string program = path;
        program = program.substr(program.find_last_of("\\/") + 1);
        for (const std::string& other : unixFolder("/proc")) {
            if (other == pid || other.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string proc = "/proc/" + other;
            if (readUnixFile(proc + "/cmdline").find(program) != std::string::npos &&
                environmentEntry(proc, "WINEPREFIX") == prefix) {
                p.self = proc;
                break;
            }
        }
        return p;
    }();
    return procs;
}

} // namespace

double processCpuSeconds() { return unixProcs().self.empty() ? -1 : unixProcessCpuSeconds(unixProcs().self); }

double serverCpuSeconds() { return unixProcs().server.empty() ? -1 : unixProcessCpuSeconds(unixProcs().server); }

long long heapInUse() {
    HANDLE heaps[64];
    DWORD n = GetProcessHeaps(64, heaps);
    long long busy = 0;
    for (DWORD i = 0; i < n && i < 64; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY e{};
        while (HeapWalk(heaps[i], &e))
            if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += e.cbData;
        HeapUnlock(heaps[i]);
    }
    return busy;
}

long long residentBytes() {
    if (unixProcs().self.empty()) return -1;
    const std::string statm = readUnixFile(unixProcs().self + "/statm");
    const std::size_t space = statm.find(' ');
    if (space == std::string::npos) return -1;
    return std::strtoll(statm.c_str() + space + 1, nullptr, 10) * 4096; // Linux's page on x86
}

} // namespace benchhost
