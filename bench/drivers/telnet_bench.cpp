// The telnet driver side by side with plain TCP of our own, in one run, natively or under Wine.
// Each figure that has a baseline is taken in rounds, the driver and its baseline back to back
// in every round (which goes first alternates), and reported as the medians over the rounds
// with min / median / max of the per-round ratios:
//  1. echo round trip of a logged-in caller (one byte out, its echo back) against a plain
//     blocking echo server, in interleaved blocks of round trips;
//  2. host to caller: Data writes of 256 bytes to a reading caller, against a plain loop of the
//     same writes on a TCP_NODELAY socket, and against that loop with one getsockopt(SO_SNDBUF)
//     per write (the query of the status computation);
//  3. caller to host: lines of 64 bytes from 1, 16 and 63 callers, as delivered by ReadKivDriver,
//     against a single-threaded poll server that echoes the same lines;
//  4. scale: 250 logged-in callers in waves (one round trip on every caller at once) and one
//     round trip at a time, against 250 on the plain echo server; the driver's heap per channel;
//     the CPU per idle second of the process and, under Wine, of its wine server.
// Prints RESULT lines (bench/bench_report.h); never fails on a figure.
// Usage: bench_telnet [all|echo|write|lines|scale]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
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
using benchreport::Paired;
using benchreport::percentile;
using benchreport::row;

namespace {

const char* sys = "";
bool native() { return std::strcmp(sys, "native") == 0; }

double nowUs() { return benchhost::seconds() * 1e6; }

// The CPU that measurements took in this process and in the wine server (none natively), to
// tell where a driver's time goes. Summed over every measurement made through it.
struct CpuSplit {
    double process = 0, server = 0;

    template <class F>
    double add(F measure) {
        double p0 = benchhost::processCpuSeconds(), s0 = benchhost::serverCpuSeconds();
        double figure = measure();
        process += benchhost::processCpuSeconds() - p0;
        server += std::max(0.0, benchhost::serverCpuSeconds() - s0);
        return figure;
    }
    // "P us in the process + S us in the wine server" per unit of work.
    std::string per(long long units) const {
        std::string text = num(process * 1e6 / static_cast<double>(units), "%.2f") + " us in the process";
        if (server > 0)
            text += " + " + num(server * 1e6 / static_cast<double>(units), "%.2f") + " us in the wine server";
        return text;
    }
};

// A plain blocking TCP server of our own, one thread per connection, each echoing what it
// receives; or, not serving, one that only accepts (a send loop then drives the connection).
class PlainServer {
public:
    explicit PlainServer(bool serving = true) : serving_(serving) {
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
                if (serving_) threads_.emplace_back([s] { echo(s); });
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

private:
    static void echo(Sock s) {
        char buf[4096];
        for (;;) {
            int n = benchnet::recvSome(s, buf, sizeof buf);
            if (n <= 0 || !benchnet::sendAll(s, buf, n)) return;
        }
    }
    const bool serving_;
    Sock listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex m_;
    std::vector<Sock> conns_;
    std::vector<std::thread> threads_;
};

// A plain single-threaded server, like the driver's one worker per port: one thread waits on
// the listener and every connection at once, echoes what arrives and counts its CR bytes.
class PollServer {
public:
    PollServer() {
        listener_ = benchnet::listenLoopback(&port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~PollServer() {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return port_; }
    std::atomic<long long> lines{0};

private:
    void serve() {
        std::vector<Sock> socks{listener_};
        std::vector<int> ready;
        char buf[4096];
        while (!stop_) {
            if (benchnet::waitReadable(socks, ready, 100) <= 0) continue;
            // From the back, so that dropping a connection keeps the indexes still to visit.
            for (auto r = ready.rbegin(); r != ready.rend(); ++r) {
                const size_t i = static_cast<size_t>(*r);
                if (i == 0) {
                    Sock s = benchnet::acceptOne(listener_);
                    if (s != benchnet::kBad) socks.push_back(s);
                    continue;
                }
                int n = benchnet::recvSome(socks[i], buf, sizeof buf);
                if (n <= 0 || !benchnet::sendAll(socks[i], buf, n)) {
                    benchnet::closeSock(socks[i]);
                    socks.erase(socks.begin() + static_cast<std::ptrdiff_t>(i));
                    continue;
                }
                long long crs = 0;
                for (int k = 0; k < n; ++k) crs += buf[k] == '\r';
                lines += crs;
            }
        }
        for (Sock s : socks) benchnet::closeSock(s);
    }
    Sock listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Logs a caller in to the telnet port (the host admits every login). kBad on failure. The host
// hears of it a moment later: see waitConnects.
Sock login(uint16_t port, const std::string& call) {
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

// Opens the port on a TCP port that nobody listens on; 0 when it did not open. The port found
// free may be taken meanwhile or still be held by old connections (TIME_WAIT): a few tries.
uint16_t openOnFreePort(benchhost::BenchHost& host, int32_t portNumber, int32_t channels) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint16_t tcp = benchnet::freePort();
        if (host.open(portNumber, tcp, channels, "N0BBS")) return tcp;
    }
    return 0;
}

bool waitConnects(benchhost::BenchHost& host, long long n) {
    return host.ledger.waitFor([&] { return host.ledger.connects >= n; }, 30000);
}

// Microseconds of each of `count` round trips of one byte; fewer when the echo broke off.
std::vector<double> roundTrips(Sock s, int count) {
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        char back = 0;
        double t0 = nowUs();
        if (!benchnet::sendAll(s, "a", 1) || benchnet::recvSome(s, &back, 1) != 1) break;
        us.push_back(nowUs() - t0);
    }
    return us;
}

// 1. Echo round trip.
void echoRoundTrip(benchhost::BenchHost& host, uint16_t tcp) {
    // Short blocks, many rounds: a burst of load elsewhere on the machine spoils one round only.
    const int block = benchreport::scaled(500, 100);
    const int rounds = std::max(benchreport::rounds(), 20);
    PlainServer server;
    Sock plainSock = benchnet::connectLoopback(server.port());
    long long connects0 = host.ledger.connects;
    Sock driverSock = login(tcp, "ECHO");
    if (driverSock == benchnet::kBad || !waitConnects(host, connects0 + 1)) {
        row(sys, "echo round trip", "FAILED", "", "", "", "login failed");
        return;
    }
    roundTrips(plainSock, 500); // warm-up
    roundTrips(driverSock, 500);
    bool whole = true;
    Paired p99;
    auto block99 = [&](Sock s, std::vector<double>& p99s) {
        std::vector<double> us = roundTrips(s, block);
        whole = whole && us.size() == static_cast<size_t>(block);
        p99s.push_back(percentile(us, 99));
        return percentile(us, 50);
    };
    CpuSplit driverCpu, plainCpu;
    Paired median = benchreport::interleave(
        rounds, [&] { return driverCpu.add([&] { return block99(driverSock, p99.driver); }); },
        [&] { return plainCpu.add([&] { return block99(plainSock, p99.baseline); }); });
    benchnet::closeSock(driverSock);
    benchnet::closeSock(plainSock);
    const long long allTrips = static_cast<long long>(rounds) * block;
    std::string note = whole ? "" : "round trips broke off; ";
    note += "CPU per round trip: driver " + driverCpu.per(allTrips) + ", plain " + plainCpu.per(allTrips);
    const std::string trips = std::to_string(rounds) + " rounds of " + std::to_string(block) + " trips";
    row(sys, "echo round trip median (us), " + trips, median, "%.1f", "<= 1.1", note);
    row(sys, "echo round trip p99 (us)", p99, "%.1f", "", whole ? "" : "round trips broke off");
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
void hostToCaller(benchhost::BenchHost& host, uint16_t tcp, int32_t portNumber) {
    // Per round: a few tenths of a second natively, a few seconds under Wine.
    const int writes = benchreport::scaled(native() ? 40000 : 10000, 1000);
    const long long total = 256LL * writes;
    char block[256];
    std::memset(block, 'A', sizeof block); // no CR or LF: the bytes go out as they are

    PlainServer server(false);
    Sock plainClient = benchnet::connectLoopback(server.port());
    Sock plainSide = server.firstConnection();
    benchnet::setNoDelay(plainSide);
    long long connects0 = host.ledger.connects, statusBeforeLogin = host.ledger.statusEvents;
    Sock caller = login(tcp, "READER");
    if (caller == benchnet::kBad || !waitConnects(host, connects0 + 1)) {
        row(sys, "host to caller", "FAILED", "", "", "", "login failed");
        return;
    }
    const int32_t channel = host.ledger.channelFor("READER");
    // The worker's report of the new connection comes at its next pass: before the count starts.
    host.ledger.waitFor([&] { return host.ledger.statusEvents > statusBeforeLogin; }, 3000);

    // MB/s from the first write until the reader has every byte.
    auto rate = [&](Sock reader, const std::function<void()>& writeAll) {
        std::atomic<double> doneAt{0};
        double t0 = benchhost::seconds();
        std::thread r = readAll(reader, total, doneAt);
        writeAll();
        r.join();
        return total / (doneAt - t0) / 1e6;
    };
    long long refused = 0;
    volatile int sizes = 0; // keeps the queries of the second floor
    const long long status0 = host.ledger.statusEvents;
    double driver = 0, raw = 0, rawQuery = 0;
    CpuSplit driverCpu, rawCpu;
    const std::function<void()> steps[3] = {
        [&] {
            driver = driverCpu.add([&] {
                return rate(caller, [&] {
                    host.run([&](const std::function<void()>& pump) {
                        for (int i = 0; i < writes; ++i) {
                            if (host.write(portNumber, KIV_KIND_DATA, channel, block, 256) != 1) ++refused;
                            if ((i & 63) == 0) pump();
                        }
                        pump();
                    });
                });
            });
        },
        [&] {
            raw = rawCpu.add([&] {
                return rate(plainClient, [&] {
                    for (int i = 0; i < writes; ++i) benchnet::sendAll(plainSide, block, 256);
                });
            });
        },
        [&] {
            rawQuery = rate(plainClient, [&] {
                for (int i = 0; i < writes; ++i) {
                    benchnet::sendAll(plainSide, block, 256);
                    sizes = sizes + benchnet::sendBufferSize(plainSide);
                }
            });
        },
    };
    Paired againstRaw, againstQuery;
    const int rounds = native() ? std::max(benchreport::rounds(), 15) : benchreport::rounds(); // cheap natively
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 3; ++k) steps[(r + k) % 3]();
        againstRaw.add(driver, raw);
        againstQuery.add(driver, rawQuery);
    }
    host.run([](const std::function<void()>& pump) { pump(); }); // the Status events of the last writes
    benchnet::closeSock(caller);
    benchnet::closeSock(plainClient);
    std::string note = std::to_string(host.ledger.statusEvents - status0) + " Status events for " +
                       std::to_string(static_cast<long long>(writes) * rounds) + " writes";
    if (refused) note += "; " + std::to_string(refused) + " writes refused";
    const long long allWrites = static_cast<long long>(writes) * rounds;
    note += "; CPU per write (both ends): driver " + driverCpu.per(allWrites) + ", raw loop " + rawCpu.per(allWrites);
    const std::string figure = "host to caller, " + std::to_string(rounds) + " rounds of " + std::to_string(writes) +
                               " 256-byte Data writes (MB/s)";
    row(sys, figure + ", against a raw TCP_NODELAY send loop", againstRaw, "%.1f", native() ? ">= 0.85" : ">= 0.65",
        note);
    row(sys, "host to caller (MB/s), against the raw loop + one getsockopt(SO_SNDBUF) per write", againstQuery, "%.1f",
        native() ? ">= 0.95" : "");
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
void callerToHost(benchhost::BenchHost& host, int32_t portNumber) {
    const double seconds = benchreport::scaled(10, 3) / 10.0; // per round and caller count
    const uint16_t tcp = openOnFreePort(host, portNumber, 63);
    if (tcp == 0) {
        row(sys, "caller to host", "FAILED", "", "", "", "port did not open");
        return;
    }
    PollServer server;
    for (int callers : {1, 16, 63}) {
        std::vector<Sock> plainSocks, socks;
        long long connects0 = host.ledger.connects, disconnects0 = host.ledger.disconnects;
        for (int i = 0; i < callers; ++i) {
            plainSocks.push_back(benchnet::connectLoopback(server.port()));
            socks.push_back(login(tcp, "L" + std::to_string(callers) + "X" + std::to_string(i)));
        }
        waitConnects(host, connects0 + callers);
        bool all = true;
        Paired p = benchreport::interleave(
            benchreport::rounds(),
            [&] {
                long long events0 = host.ledger.dataEvents;
                double t0 = benchhost::seconds();
                long long sent = sendLines(socks, seconds, 65); // the echo has CR LF
                all = host.ledger.waitFor([&] { return host.ledger.dataEvents - events0 >= sent; }, 60000) && all;
                return (host.ledger.dataEvents - events0) / (benchhost::seconds() - t0);
            },
            [&] {
                long long lines0 = server.lines;
                double t0 = benchhost::seconds();
                long long sent = sendLines(plainSocks, seconds, 64);
                while (server.lines - lines0 < sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return (server.lines - lines0) / (benchhost::seconds() - t0);
            });
        for (Sock s : socks) benchnet::closeSock(s);
        for (Sock s : plainSocks) benchnet::closeSock(s);
        host.ledger.waitFor([&] { return host.ledger.disconnects >= disconnects0 + callers; }, 30000);
        row(sys, "caller to host, 64-byte lines, " + std::to_string(callers) + " caller(s) (lines/s)", p, "%.0f", "",
            all ? "baseline: single-threaded poll server echoing the same lines" : "not every line arrived");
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

// CPU per idle second (ms/s) of the process, the wine server and both, one second at a time.
struct IdleCpu {
    std::vector<double> process, server, both;
};
IdleCpu idleCpu(int seconds) {
    IdleCpu ms;
    for (int r = 0; r < seconds; ++r) {
        double p0 = benchhost::processCpuSeconds(), s0 = benchhost::serverCpuSeconds(), t0 = benchhost::seconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        double p = benchhost::processCpuSeconds() - p0, s = std::max(0.0, benchhost::serverCpuSeconds() - s0);
        double idle = benchhost::seconds() - t0;
        ms.process.push_back(p / idle * 1000);
        ms.server.push_back(s / idle * 1000);
        ms.both.push_back((p + s) / idle * 1000);
    }
    return ms;
}

// 4. Scale.
void scale(benchhost::BenchHost& host, int32_t portNumber) {
    const int callers = 250;
    const int waves = benchreport::scaled(8, 2); // per round
    const int rounds = benchreport::rounds();
    // Before anything runs: the idle CPU of the process without a port, and what one reading of
    // the counters costs (under Wine the wine server opens each file; one reading falls inside
    // each measured second).
    const IdleCpu noPort = idleCpu(rounds);
    auto cpuBoth = [] { return benchhost::processCpuSeconds() + std::max(0.0, benchhost::serverCpuSeconds()); };
    const double readings0 = cpuBoth();
    for (int k = 0; k < 9; ++k) cpuBoth();
    const double readingMs = (cpuBoth() - readings0) / 10 * 1000;

    auto server = std::make_unique<PlainServer>();
    std::vector<Sock> plainSocks;
    for (int i = 0; i < callers; ++i) plainSocks.push_back(benchnet::connectLoopback(server->port()));

    long long connects0 = host.ledger.connects, disconnects0 = host.ledger.disconnects;
    const long long heapBefore = benchhost::heapInUse();
    const uint16_t tcp = openOnFreePort(host, portNumber, callers);
    if (tcp == 0) {
        row(sys, "scale", "FAILED", "", "", "", "port did not open");
        return;
    }
    const long long heapOpen = benchhost::heapInUse();
    std::vector<Sock> socks;
    for (int i = 0; i < callers; ++i) socks.push_back(login(tcp, "S" + std::to_string(i)));
    bool served = waitConnects(host, connects0 + callers);

    // Waves: the median and the 99th percentile of each round's round trips.
    Paired waveP99;
    auto waveRound = [&](const std::vector<Sock>& s, std::vector<double>& p99s) {
        std::vector<double> us;
        for (int w = 0; served && w < waves; ++w) served = wave(s, us);
        p99s.push_back(percentile(us, 99));
        return percentile(us, 50);
    };
    CpuSplit waveCpu, plainWaveCpu, turnCpu, plainTurnCpu;
    Paired waveMedian = benchreport::interleave(
        rounds, [&] { return waveCpu.add([&] { return waveRound(socks, waveP99.driver); }); },
        [&] { return plainWaveCpu.add([&] { return waveRound(plainSocks, waveP99.baseline); }); });
    // One at a time: each caller in turn makes one round trip; the median of each round.
    auto turns = [&](const std::vector<Sock>& all) {
        std::vector<double> us;
        for (Sock s : all) {
            std::vector<double> one = roundTrips(s, 1);
            served = served && one.size() == 1;
            us.insert(us.end(), one.begin(), one.end());
        }
        return percentile(us, 50);
    };
    Paired turnMedian = benchreport::interleave(
        rounds, [&] { return turnCpu.add([&] { return turns(socks); }); },
        [&] { return plainTurnCpu.add([&] { return turns(plainSocks); }); });

    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // statuses settle
    const long long heapCallers = benchhost::heapInUse();
    // The plain server's threads end before the idle figures, which read every thread's counter.
    for (Sock s : plainSocks) benchnet::closeSock(s);
    server.reset();

    const IdleCpu idle = idleCpu(rounds);
    const bool hasProcess = benchhost::processCpuSeconds() >= 0, hasServer = benchhost::serverCpuSeconds() >= 0;

    for (Sock s : socks) benchnet::closeSock(s);
    host.ledger.waitFor([&] { return host.ledger.disconnects >= disconnects0 + callers; }, 30000);
    host.close(portNumber);

    std::string note = served ? "" : "not every round trip was served";
    const std::string each = std::to_string(rounds) + " rounds of ";
    const long long waveTrips = static_cast<long long>(rounds) * waves * callers, turnTrips = rounds * callers;
    auto cpuNote = [&](const CpuSplit& d, const CpuSplit& b, long long trips) {
        return (served ? "" : note + "; ") + "CPU per round trip: driver " + d.per(trips) + ", plain " + b.per(trips);
    };
    row(sys, "scale: 250 callers in waves, round trip p99 (us), " + each + std::to_string(waves) + " waves", waveP99,
        "%.1f", native() ? "" : "<= 1.5", cpuNote(waveCpu, plainWaveCpu, waveTrips));
    row(sys, "scale: 250 callers in waves, round trip median (us)", waveMedian, "%.1f", "", note);
    row(sys, "scale: 250 callers one round trip at a time, median (us), " + each + "250 trips", turnMedian, "%.1f",
        native() ? "" : "<= 4", cpuNote(turnCpu, plainTurnCpu, turnTrips));
    row(sys, "scale: heap per channel, port open (bytes)", num((heapOpen - heapBefore) / double(callers), "%.0f"), "",
        "", "", "channel table and wait sets");
    row(sys, "scale: heap per logged-in caller (bytes)", num((heapCallers - heapOpen) / double(callers), "%.0f"), "",
        "", "", "beyond the open port; socket buffers are the kernel's");
    auto spread = [&](const std::vector<double>& v) {
        return "min / median / max of " + std::to_string(v.size()) + " idle seconds: " + num(percentile(v, 0), "%.3f") +
               " / " + num(percentile(v, 50), "%.3f") + " / " + num(percentile(v, 100), "%.3f");
    };
    if (!hasProcess) {
        row(sys, "scale: CPU per idle second, 250 idle callers", "FAILED", "", "", "", "/proc not readable");
        return;
    }
    // The baseline: the same process idle before the port was opened.
    auto idleRow = [&](const std::string& whose, const std::vector<double>& v, const std::vector<double>& base,
                       const std::string& target, const std::string& extra) {
        row(sys, "scale: CPU per idle second, 250 idle callers, " + whose + " (ms/s)", num(percentile(v, 50), "%.3f"),
            num(percentile(base, 50), "%.3f"), "", target, spread(v) + "; baseline: no port open" + extra);
    };
    const std::string readingCost = "; one reading of the counters costs " + num(readingMs, "%.3f") + " ms";
    idleRow("this process", idle.process, noPort.process, "", hasServer ? "" : readingCost);
    if (hasServer) {
        idleRow("wine server", idle.server, noPort.server, "", "");
        idleRow("process + wine server", idle.both, noPort.both, "<= 5", readingCost);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchnet::start();
    sys = benchhost::systemName();
    std::string only = argc > 1 ? argv[1] : "all";
    std::unique_ptr<benchhost::BenchHost> host(new benchhost::BenchHost);
    if (!host->load("ipgate")) {
        std::fprintf(stderr, "cannot load ipgate\n");
        return 1;
    }
    const int32_t portNumber = 3;
    if (only == "all" || only == "echo" || only == "write") {
        const uint16_t tcp = openOnFreePort(*host, portNumber, 4);
        if (tcp == 0) {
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
