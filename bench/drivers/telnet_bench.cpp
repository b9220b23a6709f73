// The telnet driver side by side with plain TCP of our own, in one run, natively or under Wine:
//  1. echo round trip of a logged-in caller (one byte out, its echo back) against a plain
//     blocking echo server driven by the same client;
//  2. host to caller: Data writes of 256 bytes to a reading caller against a plain send loop;
//  3. caller to host: lines of 64 bytes from 1, 16 and 63 callers, as delivered by ReadKivDriver,
//     against a plain server that echoes the same lines;
//  4. scale: 250 logged-in callers doing round trips (against 250 on the plain server), the
//     driver's heap per channel, and the port's CPU time per idle second.
// Prints RESULT lines (bench/bench_report.h); never fails on a figure.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/drivers/bench_host.h"
#include "bench/drivers/bench_net.h"
#include "bench/drivers/bench_report.h"
#include "kivdrv.h"

using benchnet::Sock;
using benchreport::num;
using benchreport::percentile;
using benchreport::row;

namespace {

const char* sys = "";

double nowUs() { return benchhost::seconds() * 1e6; }

// A plain blocking TCP server of our own: one thread per connection; each either echoes what
// it receives or only counts the CR bytes in it (lines).
class PlainServer {
public:
    enum Mode { Echo, CountLines };
    explicit PlainServer(Mode mode) : mode_(mode) {
        listener_ = benchnet::listenLoopback(&port_);
        acceptor_ = std::thread([this] {
            for (;;) {
                Sock s = benchnet::acceptOne(listener_);
                if (stop_ || s == benchnet::kBad) {
                    benchnet::closeSock(s);
                    return;
                }
                std::lock_guard<std::mutex> g(m_);
                conns_.push_back(s);
                threads_.emplace_back([this, s] { serve(s); });
            }
        });
    }
    ~PlainServer() {
        stop_ = true;
        benchnet::closeSock(benchnet::connectLoopback(port_)); // wakes the acceptor
        acceptor_.join();
        benchnet::closeSock(listener_);
        for (auto& t : threads_) t.join(); // each ends when its client has closed
        for (Sock s : conns_) benchnet::closeSock(s);
    }
    uint16_t port() const { return port_; }
    // The server's side of its first connection (for the plain send loop).
    Sock firstConnection() {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(m_);
                if (!conns_.empty()) return conns_.front();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::atomic<long long> lines{0};
    bool serving = true; // false: connections are only accepted (the send loop drives them)

private:
    void serve(Sock s) {
        if (!serving) return;
        char buf[4096];
        for (;;) {
            int n = benchnet::recvSome(s, buf, sizeof buf);
            if (n <= 0) return;
            if (mode_ == CountLines) {
                long long crs = 0;
                for (int i = 0; i < n; ++i) crs += buf[i] == '\r';
                lines += crs;
            }
            if (!benchnet::sendAll(s, buf, n)) return;
        }
    }
    Mode mode_;
    Sock listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex m_;
    std::vector<Sock> conns_;
    std::vector<std::thread> threads_;
};

// Logs a caller in to the telnet port (the host admits every login). kBad on failure. The host
// hears of it a moment later: see waitConnects.
Sock login(benchhost::DriverHost&, uint16_t port, const std::string& call) {
    Sock s = benchnet::connectLoopback(port);
    std::string seen;
    bool ok = s != benchnet::kBad && benchnet::readUntil(s, "Callsign : ", seen);
    ok = ok && benchnet::sendAll(s, (call + "\r").data(), static_cast<int>(call.size() + 1));
    ok = ok && benchnet::readUntil(s, "Password : ", seen);
    ok = ok && benchnet::sendAll(s, "x\r", 2) && benchnet::readUntil(s, "*\r\n", seen);
    if (!ok) {
        benchnet::closeSock(s);
        return benchnet::kBad;
    }
    return s;
}

bool waitConnects(benchhost::DriverHost& host, long long n) {
    return host.ledger.waitFor([&] { return host.ledger.connects >= n; }, 30000);
}

std::vector<double> roundTrips(Sock s, int count, char byte) {
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        char back = 0;
        double t0 = nowUs();
        if (!benchnet::sendAll(s, &byte, 1) || benchnet::recvSome(s, &back, 1) != 1) break;
        us.push_back(nowUs() - t0);
    }
    return us;
}

// 1. Echo round trip.
void echoRoundTrip(benchhost::DriverHost& host, uint16_t tcp) {
    const int n = benchreport::scaled(10000, 1000);
    std::vector<double> plain, driver;
    {
        PlainServer server(PlainServer::Echo);
        Sock s = benchnet::connectLoopback(server.port());
        roundTrips(s, 500, 'a'); // warm-up
        plain = roundTrips(s, n, 'a');
        benchnet::closeSock(s);
    }
    long long connects0 = host.ledger.connects;
    Sock s = login(host, tcp, "ECHO");
    waitConnects(host, connects0 + 1);
    roundTrips(s, 500, 'a');
    driver = roundTrips(s, n, 'a');
    benchnet::closeSock(s);
    if (driver.size() < static_cast<size_t>(n) || plain.size() < static_cast<size_t>(n)) {
        row(sys, "echo round trip", "FAILED", "", "", "", "round trips broke off");
        return;
    }
    double pm = percentile(plain, 50), dm = percentile(driver, 50);
    double p99 = percentile(plain, 99), d99 = percentile(driver, 99);
    row(sys, "echo round trip median (us), " + std::to_string(n) + " trips", num(dm), num(pm), num(dm / pm, "%.2f"),
        "<= 1.5");
    row(sys, "echo round trip p99 (us)", num(d99), num(p99), num(d99 / p99, "%.2f"));
}

// Reads `total` bytes on s and returns when they are all in.
std::thread readAll(Sock s, long long total, std::atomic<double>& doneAt) {
    return std::thread([s, total, &doneAt] {
        std::vector<char> buf(65536);
        long long got = 0;
        while (got < total) {
            int n = benchnet::recvSome(s, buf.data(), static_cast<int>(buf.size()));
            if (n <= 0) break;
            got += n;
        }
        doneAt = benchhost::seconds();
    });
}

// 2. Host to caller.
void hostToCaller(benchhost::DriverHost& host, uint16_t tcp, int32_t portNumber) {
    const int writes = benchreport::scaled(40000, 2000);
    const long long total = 256LL * writes;
    char block[256];
    std::memset(block, 'A', sizeof block); // no CR or LF: the bytes go out as they are

    double plainRate = 0;
    {
        PlainServer server(PlainServer::Echo);
        server.serving = false;
        Sock client = benchnet::connectLoopback(server.port());
        Sock side = server.firstConnection();
        std::atomic<double> doneAt{0};
        double t0 = benchhost::seconds();
        std::thread reader = readAll(client, total, doneAt);
        for (int i = 0; i < writes; ++i) benchnet::sendAll(side, block, 256);
        reader.join();
        plainRate = total / (doneAt - t0);
        benchnet::closeSock(client);
    }

    long long connects0 = host.ledger.connects;
    Sock s = login(host, tcp, "READER");
    if (s == benchnet::kBad || !waitConnects(host, connects0 + 1)) {
        row(sys, "host to caller", "FAILED", "", "", "", "login failed");
        return;
    }
    int32_t channel = host.ledger.channelFor("READER");
    std::atomic<double> doneAt{0};
    long long refused = 0;
    const long long status0 = host.ledger.statusEvents;
    double t0 = benchhost::seconds();
    std::thread reader = readAll(s, total, doneAt);
    host.run([&](const std::function<void()>& pump) {
        for (int i = 0; i < writes; ++i) {
            if (host.write(portNumber, KIV_KIND_DATA, channel, block, 256) != 1) ++refused;
            if ((i & 63) == 0) pump();
        }
    });
    reader.join();
    double rate = total / (doneAt - t0);
    benchnet::closeSock(s);
    std::string note = std::to_string(host.ledger.statusEvents - status0) + " Status events for " +
                       std::to_string(writes) + " writes";
    if (refused) note += "; " + std::to_string(refused) + " writes refused";
    row(sys, "host to caller, 256-byte Data writes (MB/s)", num(rate / 1e6), num(plainRate / 1e6),
        num(rate / plainRate, "%.2f"), ">= 0.7", note);
}

// Callers that each send lines of 64 bytes (63 letters and CR) in bursts and read the echo of
// each burst before the next, for `seconds`. Returns the lines sent.
long long sendLines(const std::vector<Sock>& callers, double seconds, int echoPerLine) {
    std::atomic<long long> sent{0};
    const int burst = 8;
    std::string line(63, 'x');
    line += '\r';
    std::string bytes;
    for (int i = 0; i < burst; ++i) bytes += line;
    std::vector<std::thread> threads;
    const double end = benchhost::seconds() + seconds;
    for (Sock s : callers) {
        threads.emplace_back([&, s] {
            std::vector<char> buf(8192);
            while (benchhost::seconds() < end) {
                if (!benchnet::sendAll(s, bytes.data(), static_cast<int>(bytes.size()))) return;
                sent += burst;
                long long want = static_cast<long long>(burst) * echoPerLine, got = 0;
                while (got < want) {
                    int n = benchnet::recvSome(s, buf.data(), static_cast<int>(buf.size()));
                    if (n <= 0) return;
                    got += n;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    return sent;
}

// 3. Caller to host.
void callerToHost(benchhost::DriverHost& host, int32_t portNumber) {
    const double seconds = benchreport::scaled(30, 3) / 10.0; // 3 s per caller count
    const uint16_t tcp = benchnet::freePort();
    if (!host.open(portNumber, tcp, 63, "N0BBS")) {
        row(sys, "caller to host", "FAILED", "", "", "", "port did not open");
        return;
    }
    for (int callers : {1, 16, 63}) {
        // The plain server: the same callers, the same lines, echoed back.
        double plainRate = 0;
        {
            PlainServer server(PlainServer::CountLines);
            std::vector<Sock> socks;
            for (int i = 0; i < callers; ++i) socks.push_back(benchnet::connectLoopback(server.port()));
            double t0 = benchhost::seconds();
            long long sent = sendLines(socks, seconds, 64);
            while (server.lines < sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            plainRate = sent / (benchhost::seconds() - t0);
            for (Sock s : socks) benchnet::closeSock(s);
        }
        long long connects0 = host.ledger.connects, disconnects0 = host.ledger.disconnects;
        std::vector<Sock> socks;
        for (int i = 0; i < callers; ++i) socks.push_back(login(host, tcp, "L" + std::to_string(callers) + "X" + std::to_string(i)));
        waitConnects(host, connects0 + callers);
        long long events0 = host.ledger.dataEvents;
        double t0 = benchhost::seconds();
        long long sent = sendLines(socks, seconds, 65); // the echo has CR LF
        bool all = host.ledger.waitFor([&] { return host.ledger.dataEvents - events0 >= sent; }, 60000);
        double rate = (host.ledger.dataEvents - events0) / (benchhost::seconds() - t0);
        for (Sock s : socks) benchnet::closeSock(s);
        host.ledger.waitFor([&] { return host.ledger.disconnects >= disconnects0 + callers; }, 30000);
        row(sys, "caller to host, 64-byte lines, " + std::to_string(callers) + " caller(s) (lines/s)", num(rate, "%.0f"),
            num(plainRate, "%.0f"), num(rate / plainRate, "%.2f"), "",
            all ? "baseline: plain server echoing the same lines" : "not every line arrived");
    }
    host.close(portNumber);
}

// One wave: one byte out on every socket, then every echo back; the round trip of each.
bool wave(const std::vector<Sock>& socks, std::vector<double>& out) {
    std::vector<double> sentAt(socks.size());
    for (size_t i = 0; i < socks.size(); ++i) {
        sentAt[i] = nowUs();
        if (!benchnet::sendAll(socks[i], "a", 1)) return false;
    }
    std::vector<Sock> waiting = socks;
    std::vector<size_t> index(socks.size());
    for (size_t i = 0; i < index.size(); ++i) index[i] = i;
    std::vector<int> ready;
    while (!waiting.empty()) {
        if (benchnet::waitReadable(waiting, ready, 10000) <= 0) return false;
        double t = nowUs();
        for (auto r = ready.rbegin(); r != ready.rend(); ++r) {
            char b;
            if (benchnet::recvSome(waiting[static_cast<size_t>(*r)], &b, 1) != 1) return false;
            out.push_back(t - sentAt[index[static_cast<size_t>(*r)]]);
            waiting.erase(waiting.begin() + *r);
            index.erase(index.begin() + *r);
        }
    }
    return true;
}

// 4. Scale.
void scale(benchhost::DriverHost& host, int32_t portNumber) {
    const int callers = 250;
    const int waves = benchreport::scaled(40, 4);
    const double idleSeconds = benchreport::scaled(50, 20) / 10.0;
    std::vector<double> plain, driver;
    plain.reserve(static_cast<size_t>(callers * waves));
    driver.reserve(static_cast<size_t>(callers * waves));
    {
        PlainServer server(PlainServer::Echo);
        std::vector<Sock> socks;
        for (int i = 0; i < callers; ++i) socks.push_back(benchnet::connectLoopback(server.port()));
        for (int w = 0; w < waves; ++w) wave(socks, plain);
        for (Sock s : socks) benchnet::closeSock(s);
    }

    std::vector<Sock> socks;
    socks.reserve(callers);
    const uint16_t tcp = benchnet::freePort();
    long long connects0 = host.ledger.connects, disconnects0 = host.ledger.disconnects;
    std::vector<std::uint64_t> threadsBefore = benchhost::threadIds();
    const long long heapBefore = benchhost::heapInUse();
    if (!host.open(portNumber, tcp, callers, "N0BBS")) {
        row(sys, "scale", "FAILED", "", "", "", "port did not open");
        return;
    }
    const long long heapOpen = benchhost::heapInUse();
    std::vector<std::uint64_t> portThreads;
    for (std::uint64_t id : benchhost::threadIds()) {
        bool old = false;
        for (std::uint64_t b : threadsBefore) old = old || b == id;
        if (!old) portThreads.push_back(id);
    }
    for (int i = 0; i < callers; ++i) socks.push_back(login(host, tcp, "S" + std::to_string(i)));
    bool allIn = waitConnects(host, connects0 + callers);
    bool served = allIn;
    for (int w = 0; served && w < waves; ++w) served = wave(socks, driver);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // statuses settle
    const long long heapCallers = benchhost::heapInUse();

    double cpu0 = benchhost::threadsCpuSeconds(portThreads), t0 = benchhost::seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(idleSeconds * 1000)));
    double cpu = benchhost::threadsCpuSeconds(portThreads) - cpu0, idle = benchhost::seconds() - t0;

    for (Sock s : socks) benchnet::closeSock(s);
    host.ledger.waitFor([&] { return host.ledger.disconnects >= disconnects0 + callers; }, 30000);
    host.close(portNumber);

    std::string note = served ? "" : "not every round trip was served";
    row(sys, "scale: 250 callers, round trip p99 (us), " + std::to_string(driver.size()) + " trips",
        num(percentile(driver, 99)), num(percentile(plain, 99)), num(percentile(driver, 99) / percentile(plain, 99), "%.2f"),
        "", note);
    row(sys, "scale: 250 callers, round trip median (us)", num(percentile(driver, 50)), num(percentile(plain, 50)),
        num(percentile(driver, 50) / percentile(plain, 50), "%.2f"));
    row(sys, "scale: heap per channel, port open (bytes)", num((heapOpen - heapBefore) / double(callers), "%.0f"), "", "",
        "", "channel table and wait sets");
    row(sys, "scale: heap per logged-in caller (bytes)", num((heapCallers - heapOpen) / double(callers), "%.0f"), "", "",
        "", "beyond the open port; socket buffers are the kernel's");
    row(sys, "scale: port threads' CPU per idle second, 250 idle callers (ms/s)", num(cpu / idle * 1000, "%.3f"), "", "", "",
        std::to_string(portThreads.size()) + " thread(s) started by the open, over " + num(idle) + " s");
}

} // namespace

int main(int argc, char** argv) {
    benchnet::start();
    sys = benchhost::systemName();
    std::string only = argc > 1 ? argv[1] : "all";
    std::unique_ptr<benchhost::DriverHost> host = benchhost::makeHost();
    if (!host->load("ipgate")) {
        std::fprintf(stderr, "cannot load ipgate\n");
        return 1;
    }
    const int32_t portNumber = 3;
    if (only == "all" || only == "echo" || only == "write") {
        const uint16_t tcp = benchnet::freePort();
        if (!host->open(portNumber, tcp, 4, "N0BBS")) {
            std::fprintf(stderr, "port did not open\n");
            return 1;
        }
        if (only != "write") echoRoundTrip(*host, tcp);
        if (only != "echo") hostToCaller(*host, tcp, portNumber);
        host->close(portNumber);
    }
    if (only == "all" || only == "lines") callerToHost(*host, portNumber);
    if (only == "all" || only == "scale") scale(*host, portNumber);
    return 0;
}
