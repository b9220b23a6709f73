// The host side of the driver benchmarks: opens a port of a driver, answers every login with
// 1 (ask password, then admit), reads each event with ReadKivDriver after its KIVDRV_NOTIFY and
// keeps counts. The host's thread both reads the events and makes the host's writes, as a
// mailbox does. Natively the driver is linked in and the window is a stand-in; under Wine the
// DLL is loaded by name and a real window on the host's thread runs the message loop.
// Also the process figures the benchmarks report. One file per system (host_native.cpp,
// host_win32.cpp).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace benchhost {

// What the host has read, shared between the host's thread and the benchmark.
struct Ledger {
    std::atomic<long long> dataEvents{0}, dataBytes{0}, statusEvents{0}, connects{0}, disconnects{0};
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, int32_t> channelOf; // callsign -> channel, from "(%d) CONNECTED to %s"

    void onEvent(int32_t kind, int32_t channel, const char* data, int32_t length);
    // Waits until `done` holds (checked after each event); false after timeoutMs.
    bool waitFor(const std::function<bool()>& done, int timeoutMs);
    int32_t channelFor(const std::string& call);
};

class DriverHost {
public:
    virtual ~DriverHost() = default;
    // Loads the driver ("ipgate" or "zel"); false when it cannot.
    virtual bool load(const char* driver) = 0;
    virtual bool open(int32_t port, std::int32_t tcpPort, int32_t channels, const char* callsign) = 0;
    virtual bool close(int32_t port) = 0;
    // Runs fn on the host's thread (the thread that reads events) and waits for it. `pump`,
    // called inside fn from time to time, lets the host's thread read what arrived meanwhile.
    virtual void run(const std::function<void(const std::function<void()>& pump)>& fn) = 0;
    virtual int32_t write(int32_t port, int32_t kind, int32_t channel, const void* bytes, int32_t length) = 0;
    // A function of the loaded node library (the simulator's SendMsg), nullptr when absent.
    virtual void* nodeFunction(const char* name) = 0;
    Ledger ledger;
};

std::unique_ptr<DriverHost> makeHost();

// --- process figures ---
const char* systemName(); // "native" or "wine"
double seconds();         // steady clock
// CPU seconds (user and kernel) of every thread of this process so far, from the kernel's
// nanosecond counts (natively the process CPU clock; under Wine /proc/<pid>/task/*/schedstat);
// -1 when they cannot be read.
double processCpuSeconds();
// The same for the wine server of this process's prefix, which does much of Winsock's work
// under Wine; -1 natively or when it cannot be found.
double serverCpuSeconds();
// Bytes of heap in use.
long long heapInUse();

} // namespace benchhost
