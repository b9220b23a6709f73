// A telnet port under siege, natively or under Wine: a crowd of addresses holds the logins of a
// 200-channel port, each of its 250 addresses keeping 4 connections that send nothing and call
// again the moment they are closed, while a legitimate caller from an address of its own tries
// to reach the callsign prompt, once a second from the crowd's eighth second on. Figures: the share of the caller's
// tries that see the prompt within 5 s, the median and p90 time to it, and how hard the crowd pressed (its connections
// closed by the driver per second). The driver's settings are its defaults. Prints RESULT lines (bench/bench_report.h);
// never fails on a figure. Usage: bench_siege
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

using benchnet::Sock;
using benchreport::num;
using benchreport::percentile;
using benchreport::row;

namespace {

constexpr int kChannels = 200;
constexpr int kCrowdAddresses = 250;
constexpr int kConnectionsPerAddress = 4; // the driver's default limit per address
constexpr int kCrowdThreads = 5;
constexpr double kPromptLimitS = 5.0;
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

// The crowd and the caller against the port listening on `tcp`; rows for `sys`.
void siege(const char* sys, uint16_t tcp) {
    std::vector<std::unique_ptr<CrowdPart>> crowd;
    const int each = kCrowdAddresses / kCrowdThreads;
    for (int p = 0; p < kCrowdThreads; ++p) crowd.emplace_back(new CrowdPart(tcp, p * each, each));
    for (auto& part : crowd) part->start();
    // The crowd fills the logins, and holds them past their shelter (5 s): a siege under way.
    std::this_thread::sleep_for(std::chrono::seconds(8));

    auto crowdCloses = [&] {
        long long n = 0;
        for (auto& part : crowd) n += part->closes();
        return n;
    };
    const int tries = benchreport::scaled(60, 10);
    const uint32_t caller = address(2, 0, 1);
    std::vector<double> toPrompt; // seconds, of the tries that saw the prompt in time
    int late = 0, refused = 0;
    std::string missed; // which tries did not reach the prompt
    const long long closesBefore = crowdCloses();
    const double start = benchhost::seconds();
    for (int i = 0; i < tries; ++i) {
        const double t0 = benchhost::seconds();
        Sock s = benchnet::connectFrom(tcp, caller);
        std::string seen;
        const bool prompted =
            s != benchnet::kBad && benchnet::readUntil(s, "Callsign : ", seen, static_cast<int>(kPromptLimitS * 1000));
        const double took = benchhost::seconds() - t0;
        if (prompted && took <= kPromptLimitS) {
            toPrompt.push_back(took);
        } else {
            ++(seen.find("no more channel") != std::string::npos ? refused : late);
            missed += (missed.empty() ? "" : ",") + std::to_string(i + 1);
        }
        benchnet::closeSock(s);
        const double pause = 1.0 - (benchhost::seconds() - t0);
        if (pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    }
    const double seconds = benchhost::seconds() - start;
    const double pressure = static_cast<double>(crowdCloses() - closesBefore) / seconds;
    for (auto& part : crowd) part->stop();
    const std::string setting = std::to_string(kChannels) + "-channel port, " + std::to_string(kCrowdAddresses) +
                                " crowd addresses x " + std::to_string(kConnectionsPerAddress) + " connections";
    const std::string note = std::to_string(toPrompt.size()) + " of " + std::to_string(tries) + " tries; " +
                             std::to_string(refused) + " turned away, " + std::to_string(late) +
                             " without the prompt in 5 s" + (missed.empty() ? "" : " (tries " + missed + ")") +
                             "; the crowd's connections closed by the driver: " + num(pressure, "%.0f") +
                             " per second; one try a second from the crowd's 8th second on";
    row(sys, "siege: " + setting + ": tries that reach the callsign prompt within 5 s (%)",
        num(100.0 * static_cast<double>(toPrompt.size()) / tries, "%.1f"), "", "", ">= 95", note);
    row(sys, "siege: time to the callsign prompt, median (ms)",
        toPrompt.empty() ? "-" : num(percentile(toPrompt, 50) * 1000, "%.1f"), "", "", "<= 1000",
        toPrompt.empty() ? "" : "p90 " + num(percentile(toPrompt, 90) * 1000, "%.1f") + " ms");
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
