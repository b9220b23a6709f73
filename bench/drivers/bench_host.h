// The host side of the driver benchmarks, over the tests' host stand-in in its lean mode
// (tests/support/driver_host.h): opens a port of a driver, answers every login with 1 (ask
// password, then admit), reads each event with ReadKivDriver after its KIVDRV_NOTIFY and keeps
// counts, no records. The host's thread both reads the events and makes the host's writes, as
// a mailbox does. Natively the driver is linked in and the window is a stand-in; under Wine the
// DLL is loaded by name and a real window on the host's thread runs the message loop.
// Also the process figures the benchmarks report, one file per system (figures_native.cpp,
// figures_win32.cpp).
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

namespace testsupport {
class DriverHost;
}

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

class BenchHost {
public:
    BenchHost();
    ~BenchHost();
    // Loads the driver ("ipgate" or "zel"; natively only the linked-in ipgate); false when it cannot.
    bool load(const char* driver);
    bool open(int32_t port, std::int32_t tcpPort, int32_t channels, const char* callsign);
    bool close(int32_t port);
    // Runs fn on the host's thread (the thread that reads events) and waits for it. `pump`,
    // called inside fn from time to time, lets the host's thread read what arrived meanwhile.
    void run(const std::function<void(const std::function<void()>& pump)>& fn);
    // On the host's thread (inside run).
    int32_t write(int32_t port, int32_t kind, int32_t channel, const void* bytes, int32_t length);
    Ledger ledger;

private:
    std::unique_ptr<testsupport::DriverHost> host_;
};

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
// Bytes of this process resident in memory (Linux's /proc/<pid>/statm, also under Wine); -1 when
// they cannot be read.
long long residentBytes();

} // namespace benchhost
