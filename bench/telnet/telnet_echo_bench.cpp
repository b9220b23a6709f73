// Echo round trips through the telnet driver against a plain TCP echo server, same client,
// same run:
//  1. one logged-in caller: one byte out, its echo back; median and 99th percentile;
//  2. 250 logged-in callers on one port, each doing round trips in turn: how many were
//     served, and the 99th percentile;
//  3. the port's worker: CPU time per idle second with those 250 callers connected.
// Usage: bench_telnet_echo [ROUND_TRIPS] [ROUNDS_OF_250]   (defaults 2000 and 8)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/drivers/bench_host.h"
#include "bench/drivers/bench_net.h"
#include "kivdrv.h"

using benchnet::Sock;

namespace {

constexpr int32_t kPort = 1;
constexpr int kChannels = 250;

// A plain blocking echo server: one thread per connection.
class PlainEcho {
public:
    PlainEcho() {
        listener_ = benchnet::listenLoopback(&port_);
        // The thread starts in the body, after the listener is ready and all members are
        // constructed, so it may use the mutex and both vectors although they are declared below
        // it.
        acceptor_ = std::thread([this] {
            for (;;) {
                Sock s = benchnet::acceptOne(listener_);
                if (stop_ || s == benchnet::kBad) {
                    benchnet::closeSock(s);
                    return;
                }
                std::lock_guard<std::mutex> g(m_);
                socks_.push_back(s);
                // A worker echoes until a receive or send fails. It leaves its socket open: socks_
                // keeps it, and the destructor closes it.
                workers_.emplace_back([s] {
                    char buf[256];
                    for (;;) {
                        int n = benchnet::recvSome(s, buf, sizeof buf);
                        if (n <= 0 || !benchnet::sendAll(s, buf, n)) return;
                    }
                });
            }
        });
    }
    ~PlainEcho() {
        // The order matters. The flag is set before the waking connection, so the acceptor sees it
        // when the accept returns. The acceptor is joined before the lists are walked, so nothing
        // is added to them any more. The sockets are closed before the joins, because a worker
        // ends only when its receive or send fails.
        stop_ = true;
        benchnet::closeSock(benchnet::connectLoopback(port_)); // wakes the acceptor
        acceptor_.join();
        benchnet::closeSock(listener_);
        std::lock_guard<std::mutex> g(m_);
        for (Sock s : socks_) benchnet::closeSock(s);
        for (auto& t : workers_) t.join();
    }
    uint16_t port() const { return port_; }

private:
    Sock listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex m_;
    std::vector<Sock> socks_;
    std::vector<std::thread> workers_;
};

// One round trip: a byte out, the same byte back. Microseconds, or -1 when it did not come.
double roundTrip(Sock s, char byte) {
    double t0 = benchhost::seconds();
    if (!benchnet::sendAll(s, &byte, 1)) return -1;
    std::string seen;
    if (!benchnet::readUntil(s, std::string(1, byte), seen, 5000)) return -1;
    return (benchhost::seconds() - t0) * 1e6;
}

// Takes a copy because it sorts. The rank is rounded to the nearest sample, without interpolation:
// for 2000 values and p 0.99, 0.99 * 1999 + 0.5 is 1979.51, so index 1979; p 0.5 gives index 1000.
// An empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Connects and logs in (the host admits everyone); a byte-for-byte echo afterwards.
Sock logIn(uint16_t tcp, int n) {
    Sock s = benchnet::connectLoopback(tcp);
    if (s == benchnet::kBad) return s;
    std::string seen;
    std::string call = "b" + std::to_string(n);
    // Callsign and password go out in one send, without waiting for a password prompt. The 6
    // counts "pw" and the two line ends: "b17" gives 3 + 6 = 9 bytes. The temporary string lives
    // until the whole condition is evaluated, so data() stays valid during the send.
    if (!benchnet::readUntil(s, "Callsign : ", seen) || !benchnet::sendAll(s, (call + "\r\npw\r\n").data(),
                                                                           static_cast<int>(call.size() + 6)) ||
        !benchnet::readUntil(s, "**\r\n", seen)) {
        benchnet::closeSock(s);
        return benchnet::kBad;
    }
    return s;
}

// rtts holds only the trips that succeeded while expected counts every attempt, so the printed
// pair shows the losses and the percentiles leave them out.
struct Figures {
    std::vector<double> rtts;
    int expected = 0;
};

Figures single(Sock s, int trips) {
    Figures f;
    for (int i = 0; i < 50; ++i) roundTrip(s, 'w'); // warm-up
    for (int i = 0; i < trips; ++i) {
        ++f.expected;
        double us = roundTrip(s, static_cast<char>('a' + i % 26));
        if (us >= 0) f.rtts.push_back(us);
    }
    return f;
}

// Only one trip is in flight at a time, so each figure is one caller's latency while the others
// are connected but quiet. Eight rounds over 250 sockets make 2000 attempts.
Figures many(const std::vector<Sock>& socks, int rounds) {
    Figures f;
    for (int r = 0; r < rounds; ++r) {
        for (Sock s : socks) {
            ++f.expected;
            double us = roundTrip(s, static_cast<char>('a' + r % 26));
            if (us >= 0) f.rtts.push_back(us);
        }
    }
    return f;
}

void print(const char* what, const Figures& driver, const Figures& plain) {
    std::printf("%-34s driver: %5zu/%-5d served  median %8.1f us  p99 %8.1f us | plain: %5zu/%-5d median %8.1f us  p99 %8.1f us\n",
                what, driver.rtts.size(), driver.expected, percentile(driver.rtts, 0.5), percentile(driver.rtts, 0.99),
                plain.rtts.size(), plain.expected, percentile(plain.rtts, 0.5), percentile(plain.rtts, 0.99));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    int trips = argc > 1 ? std::atoi(argv[1]) : 2000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 8;
    benchnet::start();
    std::printf("telnet echo bench (%s): %d round trips, %d rounds of %d callers\n", benchhost::systemName(), trips,
                rounds, kChannels);

    std::unique_ptr<benchhost::DriverHost> host = benchhost::makeHost();
    if (!host->load("ipgate")) {
        std::printf("cannot load the telnet driver\n");
        return 1;
    }
    // Listed after the load and before the open, so the difference below holds only threads that
    // appeared while the port opened. PlainEcho is created after the second listing, which keeps
    // its threads out of the CPU figure.
    std::vector<std::uint64_t> before = benchhost::threadIds();
    uint16_t tcp = benchnet::freePort();
    if (!host->open(kPort, tcp, kChannels, "BENCH")) { // opens on the host's thread
        std::printf("cannot open the port\n");
        return 1;
    }
    std::vector<std::uint64_t> portThreads;
    for (std::uint64_t id : benchhost::threadIds())
        if (std::find(before.begin(), before.end(), id) == before.end()) portThreads.push_back(id);

    PlainEcho plain;

    // 1. one caller each
    Sock caller = logIn(tcp, 0);
    Sock plainCaller = benchnet::connectLoopback(plain.port());
    Figures d1 = single(caller, trips);
    Figures p1 = single(plainCaller, trips);
    print("one caller, 1-byte echo", d1, p1);
    benchnet::closeSock(caller);
    benchnet::closeSock(plainCaller);
    // The port was opened with exactly kChannels channels, so the first caller's has to be given
    // back before 250 others log in.
    host->ledger.waitFor([&] { return host->ledger.disconnects >= 1; }, 5000);

    // 2. 250 callers each
    std::vector<Sock> callers, plainCallers;
    for (int i = 0; i < kChannels; ++i) {
        Sock s = logIn(tcp, i + 1);
        // A failed login is left out, so many() expects fewer trips from the driver: 248 callers
        // and 8 rounds give 1984.
        if (s != benchnet::kBad) callers.push_back(s);
        plainCallers.push_back(benchnet::connectLoopback(plain.port()));
    }
    std::printf("logged in: %zu of %d callers\n", callers.size(), kChannels);
    long long statusBefore = host->ledger.statusEvents;
    Figures d2 = many(callers, rounds);
    long long statusDuring = host->ledger.statusEvents - statusBefore;
    Figures p2 = many(plainCallers, rounds);
    print("250 callers, round robin", d2, p2);
    std::printf("status reports during the driver's 250-caller rounds: %lld\n", statusDuring);

    // 3. idle worker with the 250 connected
    const double idle = 5.0;
    double cpu0 = benchhost::threadsCpuSeconds(portThreads);
    double t0 = benchhost::seconds();
    while (benchhost::seconds() - t0 < idle) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Divided below by the measured wall time, since the last sleep may overshoot the 5 s: 0.010 s
    // of CPU over 5.0 s prints as 2.000 ms per idle second.
    double cpu = benchhost::threadsCpuSeconds(portThreads) - cpu0;
    double wall = benchhost::seconds() - t0;
    std::printf("worker CPU while idle with %zu callers: %.3f ms per idle second (%zu port thread(s), %.1f s)\n",
                callers.size(), cpu * 1000.0 / wall, portThreads.size(), wall);

    for (Sock s : callers) benchnet::closeSock(s);
    for (Sock s : plainCallers) benchnet::closeSock(s);
    host->close(kPort);
    return 0;
}
