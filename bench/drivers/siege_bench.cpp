// A telnet port under siege, natively or under Wine: a crowd of addresses holds the logins of a
// 200-channel port, each of its 250 addresses keeping 4 connections that send nothing and call
// again the moment they are closed. Legitimate callers, each trying once a second until it sees
// the callsign prompt: ten from an address each and ten with a fresh address for each try, all
// starting at the same moment as the crowd, and from the crowd's eighth second on one address
// whose caller leaves at the prompt and tries again, 60 times. Figures: the share of callers
// (of tries, in the last case) that see the prompt within 7 s of their first try and the median
// and p90 time to it; the most logins the crowd held at once, as it saw them; how hard the crowd
// pressed (its connections closed by the driver per second). The driver's settings are its
// defaults. Prints RESULT lines (bench/bench_report.h); never fails on a figure. Usage: bench_siege
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/drivers/bench_host.h"
#include "bench/drivers/bench_net.h"
#include "bench/drivers/bench_report.h"
#include "bench/drivers/siege_logins.h"

using benchnet::Sock;
using benchreport::num;
using benchreport::percentile;
using benchreport::row;

namespace {

constexpr int kChannels = 200;
constexpr int kCrowdAddresses = 250;
constexpr int kConnectionsPerAddress = 4; // the driver's default limit per address
constexpr int kCrowdThreads = 5;
constexpr int kLoginsBound = kChannels / 2; // the driver's default bound on logins under way
constexpr double kShelterS = 5.0;           // the driver's default login shelter
constexpr double kPromptLimitS = 7.0;       // from a caller's first try
constexpr int kCallersEach = 10;
constexpr int32_t kPortNumber = 4;

// 127.a.b.c in network byte order.
uint32_t address(int a, int b, int c) {
    const uint8_t bytes[4] = {127, static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)};
    uint32_t out;
    std::memcpy(&out, bytes, 4);
    return out;
}

uint32_t crowdAddress(int i) { return address(1, i / 200, i % 200 + 1); }

// One thread of the crowd: its share of the addresses, every connection called again at once
// when the driver closes it. What the driver sends is read and dropped.
class CrowdPart {
public:
    CrowdPart(uint16_t tcp, int firstAddress, int addresses) : tcp_(tcp) {
        for (int a = firstAddress; a < firstAddress + addresses; ++a)
            for (int k = 0; k < kConnectionsPerAddress; ++k) from_.push_back(crowdAddress(a));
        socks_.assign(from_.size(), benchnet::kBad);
    }
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        stop_ = true;
        thread_.join();
        for (Sock s : socks_) benchnet::closeSock(s);
    }
    long long closes() const { return closes_; }

private:
    void run() {
        for (size_t i = 0; i < socks_.size() && !stop_; ++i) socks_[i] = benchnet::connectFrom(tcp_, from_[i]);
        std::vector<int> ready;
        std::vector<Sock> live;
        std::vector<size_t> index;
        char buffer[512];
        while (!stop_) {
            live.clear();
            index.clear();
            for (size_t i = 0; i < socks_.size(); ++i) {
                if (socks_[i] == benchnet::kBad) socks_[i] = benchnet::connectFrom(tcp_, from_[i]);
                if (socks_[i] == benchnet::kBad) continue;
                live.push_back(socks_[i]);
                index.push_back(i);
            }
            if (benchnet::waitReadable(live, ready, 50) <= 0) continue;
            for (int r : ready) {
                const size_t i = index[static_cast<size_t>(r)];
                if (benchnet::recvSome(socks_[i], buffer, sizeof buffer) > 0) continue;
                benchnet::closeSock(socks_[i]); // closed by the driver: call again at once
                socks_[i] = benchnet::connectFrom(tcp_, from_[i]);
                ++closes_;
            }
        }
    }

    uint16_t tcp_;
    std::vector<uint32_t> from_;
    std::vector<Sock> socks_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> closes_{0};
    std::thread thread_;
};

// One try: the seconds until the callsign prompt, or -1 when the driver turned the caller away
// or nothing came within `limitS`.
double tryOnce(uint16_t tcp, uint32_t from, double limitS) {
    const double t0 = benchhost::seconds();
    Sock s = benchnet::connectFrom(tcp, from);
    std::string seen;
    const bool prompted =
        s != benchnet::kBad && benchnet::readUntil(s, "Callsign : ", seen, static_cast<int>(limitS * 1000) + 1);
    const double took = benchhost::seconds() - t0;
    benchnet::closeSock(s);
    return prompted && took <= limitS ? took : -1;
}

// A caller trying once a second until the prompt: the seconds from its first try to the prompt,
// or -1 when it had not come within kPromptLimitS. `from(i)` is the address of try i.
template <class From>
double callerUntilPrompt(uint16_t tcp, From from) {
    const double first = benchhost::seconds();
    for (int i = 0;; ++i) {
        const double start = first + i; // once a second
        const double left = first + kPromptLimitS - start;
        if (left <= 0) return -1;
        const double now = benchhost::seconds();
        if (start > now) std::this_thread::sleep_for(std::chrono::duration<double>(start - now));
        if (tryOnce(tcp, from(i), first + kPromptLimitS - benchhost::seconds()) >= 0)
            return benchhost::seconds() - first;
    }
}

// The share that saw the prompt in time and the times of those that did, as result rows.
void callerRows(const char* sys, const std::string& who, const std::vector<double>& times) {
    std::vector<double> seen;
    int atOnce = 0; // before the first try's second was over: room without waiting for a shelter
    for (double t : times)
        if (t >= 0) {
            seen.push_back(t);
            atOnce += t < 1;
        }
    const std::string target = "<= " + num((kShelterS + 1) * 1000, "%.0f");
    row(sys, "siege: " + who + ": reaching the callsign prompt within 7 s of the first try (%)",
        num(100.0 * static_cast<double>(seen.size()) / static_cast<double>(times.size()), "%.1f"), "", "", ">= 95",
        std::to_string(seen.size()) + " of " + std::to_string(times.size()) + ", " + std::to_string(atOnce) +
            " of them at the first try");
    row(sys, "siege: " + who + ": time from the first try to the prompt, median (ms)",
        seen.empty() ? "-" : num(percentile(seen, 50) * 1000, "%.1f"), "", "", target,
        seen.empty() ? "" : "p90 " + num(percentile(seen, 90) * 1000, "%.1f") + " ms");
}

// The crowd and the callers against the port listening on `tcp`; rows for `sys`.
void siege(const char* sys, uint16_t tcp) {
    std::vector<std::unique_ptr<CrowdPart>> crowd;
    const int each = kCrowdAddresses / kCrowdThreads;
    for (int p = 0; p < kCrowdThreads; ++p) crowd.emplace_back(new CrowdPart(tcp, p * each, each));
    const double crowdCame = benchhost::seconds();
    for (auto& part : crowd) part->start();
    // The logins under way, where the driver runs in this process, looked at every 5 ms.
    std::atomic<bool> sieging{true};
    std::atomic<int> mostLogins{loginsUnderWay(kPortNumber)};
    std::thread watcher([&] {
        while (sieging && mostLogins >= 0) {
            mostLogins = std::max(mostLogins.load(), loginsUnderWay(kPortNumber));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    // Callers who come with the crowd, while every login it takes is young.
    std::vector<double> ownAddress(kCallersEach), freshAddress(kCallersEach);
    std::vector<std::thread> callers;
    for (int k = 0; k < kCallersEach; ++k) {
        callers.emplace_back([&, k] {
            ownAddress[static_cast<size_t>(k)] = callerUntilPrompt(tcp, [k](int) { return address(2, 1, k + 1); });
        });
        callers.emplace_back([&, k] {
            freshAddress[static_cast<size_t>(k)] =
                callerUntilPrompt(tcp, [k](int i) { return address(3, k + 1, i + 1); });
        });
    }
    for (auto& t : callers) t.join();

    // From the crowd's eighth second on, its logins past their shelter: one address, a caller
    // who leaves at the prompt and tries again a second after his try began.
    const double eighth = crowdCame + 8 - benchhost::seconds();
    if (eighth > 0) std::this_thread::sleep_for(std::chrono::duration<double>(eighth));
    auto crowdCloses = [&] {
        long long n = 0;
        for (auto& part : crowd) n += part->closes();
        return n;
    };
    const int tries = benchreport::scaled(60, 10);
    std::vector<double> later;
    const long long closesBefore = crowdCloses();
    const double start = benchhost::seconds();
    for (int i = 0; i < tries; ++i) {
        const double t0 = benchhost::seconds();
        later.push_back(callerUntilPrompt(tcp, [](int) { return address(2, 0, 1); }));
        const double pause = 1.0 - (benchhost::seconds() - t0);
        if (pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    }
    const double seconds = benchhost::seconds() - start;
    const double pressure = static_cast<double>(crowdCloses() - closesBefore) / seconds;
    sieging = false;
    watcher.join();
    for (auto& part : crowd) part->stop();

    row(sys,
        "siege: " + std::to_string(kChannels) + "-channel port, " + std::to_string(kCrowdAddresses) +
            " crowd addresses x " + std::to_string(kConnectionsPerAddress) +
            " connections: the most logins under way at once, the callers' included",
        mostLogins >= 0 ? std::to_string(mostLogins.load()) : "-", "", "", "<= " + std::to_string(kLoginsBound),
        std::string(mostLogins >= 0 ? "the port's channels looked at every 5 ms" : "the driver runs in another process") +
            "; the crowd's connections closed by the driver: " + num(pressure, "%.0f") +
            " per second from its 8th second on");
    callerRows(sys, std::to_string(kCallersEach) + " callers coming with the crowd, a try a second from one address",
               ownAddress);
    callerRows(sys, std::to_string(kCallersEach) + " callers coming with the crowd, a fresh address each try",
               freshAddress);
    callerRows(sys, std::to_string(tries) + " callers in turn from one address from the crowd's 8th second on, each leaving at the prompt",
               later);
}

// Opens the port with the driver's defaults; 0 when it did not open.
uint16_t openPort(benchhost::BenchHost& host, uint16_t wanted) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint16_t candidate = wanted ? wanted : benchnet::freePort();
        if (host.open(kPortNumber, candidate, kChannels, "N0BBS")) return candidate;
        if (wanted) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 0;
}

// Waits until something listens on `tcp` (the host under Wine starts slowly).
bool listening(uint16_t tcp) {
    for (int i = 0; i < 120; ++i) {
        Sock s = benchnet::connectFrom(tcp, address(3, 0, 1));
        if (s != benchnet::kBad) {
            std::string seen;
            const bool greeted = benchnet::readUntil(s, "Callsign : ", seen, 2000);
            benchnet::closeSock(s);
            if (greeted) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    benchnet::start();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--free-port") {
        std::printf("%u\n", benchnet::freePort());
        return 0;
    }
    if (mode == "--against" && argc > 3) { // a port opened by another process, such as the DLL under Wine
        const uint16_t tcp = static_cast<uint16_t>(std::atoi(argv[2]));
        if (!listening(tcp)) {
            row(argv[3], "siege", "FAILED", "", "", "", "nothing listens on the port");
            return 1;
        }
        siege(argv[3], tcp);
        return 0;
    }
    const char* sys = benchhost::systemName();
    std::unique_ptr<benchhost::BenchHost> host(new benchhost::BenchHost());
    if (!host->load("ipgate")) {
        std::fprintf(stderr, "cannot load ipgate\n");
        return 1;
    }
    if (mode == "--host" && argc > 3) { // the port only, for a crowd from outside
        const uint16_t tcp = openPort(*host, static_cast<uint16_t>(std::atoi(argv[2])));
        if (tcp == 0) {
            std::fprintf(stderr, "port did not open\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[3])));
        host->close(kPortNumber);
        return 0;
    }
    const uint16_t tcp = openPort(*host, 0);
    if (tcp == 0) {
        row(sys, "siege", "FAILED", "", "", "", "port did not open");
        return 1;
    }
    siege(sys, tcp);
    host->close(kPortNumber);
    return 0;
}
