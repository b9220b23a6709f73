// One AX.25 link between two of our node libraries over AXUDP on loopback, through a UDP relay
// of the bench's own that adds a round trip and drops a share of the datagrams, against the same
// bytes over a TCP connection through a relay with the same delay (the ceiling: the relay ends
// each TCP hop on loopback, so neither slow start nor loss reaches that figure).
// Usage: bench_axudp [BYTES [ROUNDS]]   (default 30000 bytes, 3 rounds per case)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agwnode/agw_node.h"
#include "agwnode/axudp_link.h"
#include "bench/drivers/bench_report.h"
#include "platform/udp_sockets.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
// Each case puts two nodes and a relay thread in one process. The relay is given the nodes' real
// ports, while each node is told that its peer sits at the relay's port, so every datagram passes
// the relay. Station A connects to B by a command written to its stream, then each round is timed
// from A's write until B has read the last byte and the bytes compare equal. main then times the
// same payload once over TCP and prints the ratio of the two rates.
const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Binding to port 0 lets the system choose, and boundPort reads the choice back. The socket must
// not block: UdpRelay::take reads until nothing is left and would otherwise hang the relay's
// thread.
plat::Socket boundUdp(std::uint16_t& port) {
    plat::Socket s = plat::udpSocket();
    plat::bindUdp(s, kLoopback, 0);
    plat::setBlocking(s, false);
    port = plat::boundPort(s);
    return s;
}

// Datagrams between two ends, each way held for half the round trip and dropped at random with
// the given share. A talks to port aSide, B to bSide.
class UdpRelay {
public:
    // Both sockets are bound before the thread starts, so run() finds them ready and the caller
    // can read aSide and bSide at once. The halving is in whole milliseconds: 50 gives 25 each
    // way, 5 would give 2.
    UdpRelay(int roundTripMs, double loss, std::uint16_t aPort, std::uint16_t bPort)
        : oneWay_(roundTripMs / 2), loss_(loss), aPort_(aPort), bPort_(bPort) {
        a_ = boundUdp(aSide);
        b_ = boundUdp(bSide);
        thread_ = std::thread([this] { run(); });
    }
    // The sockets may close only after the join, since run() uses them until it sees the flag.
    // Datagrams still held are discarded.
    ~UdpRelay() {
        stop_ = true;
        thread_.join();
        plat::closeSocket(a_);
        plat::closeSocket(b_);
    }
    std::uint16_t aSide = 0, bSide = 0;
    std::uint64_t dropped = 0, passed = 0;

private:
    struct Held {
        Clock::time_point due;
        plat::Socket out;
        std::uint16_t to;
        Bytes datagram;
    };
    // Empties one socket into the queue. Loss is decided on arrival, so a dropped datagram never
    // takes part in the delay.
    void take(plat::Socket from, plat::Socket out, std::uint16_t to) {
        std::uint8_t buffer[4096];
        for (;;) {
            bool truncated = false;
            const int n = plat::receiveDatagram(from, buffer, sizeof buffer, nullptr, &truncated);
            if (n < 0) return;
            // The draw lies from 0 up to but not including 1, so a loss of 0 drops nothing and
            // 0.01 drops about one in a hundred.
            if (std::uniform_real_distribution<double>(0, 1)(random_) < loss_) {
                ++dropped;
                continue;
            }
            ++passed;
            held_.push_back(
                Held{Clock::now() + std::chrono::milliseconds(oneWay_), out, to, Bytes(buffer, buffer + n)});
        }
    }
    void run() {
        while (!stop_) {
            int waitMs = 20;
            if (!held_.empty()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(held_.front().due - Clock::now());
                // Sleeps no longer than the oldest datagram allows, and at most 20 ms so that
                // stop_ is noticed. The cast cuts fractions: 7.9 ms left waits 7, and below 1 ms
                // the wait is 0, so the loop polls rather than sends late.
                waitMs = static_cast<int>(std::clamp<long>(left.count(), 0, 20));
            }
            plat::WaitEntry e[2] = {{a_, plat::kWaitRead, 0}, {b_, plat::kWaitRead, 0}};
            plat::waitSockets(e, 2, waitMs);
            // What arrives on a_ leaves through b_, so B sees it come from bSide, the very port it
            // has for its peer.
            take(a_, b_, bPort_);
            take(b_, a_, aPort_);
            while (!held_.empty() && held_.front().due <= Clock::now()) {
                const Held& h = held_.front();
                plat::sendDatagram(h.out, h.datagram.data(), static_cast<int>(h.datagram.size()),
                                   plat::UdpEndpoint{kLoopback, h.to});
                // h refers to the front element, so it may go only after the send.
                held_.pop_front();
            }
        }
    }
    int oneWay_;
    double loss_;
    std::uint16_t aPort_, bPort_;
    plat::Socket a_ = plat::kNoSocket, b_ = plat::kNoSocket;
    std::deque<Held> held_; // one delay for all: the oldest is due first
    // The fixed seed gives every relay the same sequence of draws; which datagrams they hit still
    // depends on the order of arrival.
    std::mt19937 random_{1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A node with its AXUDP engine, as the library makes them; the host's calls made directly.
class Station {
public:
    Station(const std::string& call, std::uint16_t listen, const std::string& peerCall, std::uint16_t peerPort) {
        agw::NodeSettings s;
        s.engineKind = agw::EngineKind::Axudp;
        s.callsigns = {call};
        s.logFile = "";
        s.axudp.listenAddress = "127.0.0.1";
        s.axudp.listenPort = listen;
        axudp::PeerSetting p;
        ax25link::parseAddress(peerCall, p.call);
        p.everySsid = true;
        p.host = "127.0.0.1";
        p.port = peerPort;
        s.axudp.peers = {p};
        // The wake hook looks up link_ only when called, which lets the node exist before the link
        // that is built from it. link_ must be set before anything fires the hook.
        node_ = std::make_unique<agw::AgwNode>(
            s, log_, agw::NodeHooks{[](void*, std::int32_t, std::uint32_t) {}, [this](std::size_t) { link_->wake(); }},
            [] { return agw::Clock::now(); });
        link_ = std::make_unique<agw::AxudpLink>(agw::EngineSide(*node_, 0), s, log_);
        stream_ = node_->findFreeStream();
        node_->setAppl(stream_, 2, 1);
        link_->start();
        link_->wake();
    }
    ~Station() { link_->stop(false); }
    bool logHas(const std::string& part) {
        for (const std::string& l : log_.recent())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    void write(const std::string& data) {
        node_->sendMsg(stream_, reinterpret_cast<const std::uint8_t*>(data.data()),
                       static_cast<std::int32_t>(data.size()));
    }
    void commandLevel() { node_->sessionControl(stream_, 1); }
    // What waits for the host, appended to got; polled until it holds `want` bytes.
    bool read(std::string& got, std::size_t want, double timeoutS) {
        const Clock::time_point t = Clock::now();
        while (got.size() < want) {
            // getMsg is not told the size of the buffer, so any piece it delivers has to fit in
            // these 300 bytes.
            std::uint8_t buffer[300];
            std::int32_t length = 0, count = 0;
            node_->getMsg(stream_, buffer, &length, &count);
            if (length > 0) {
                // Whole pieces are appended, so got can end up longer than want.
                got.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(length));
                continue;
            }
            // Checked only when nothing is waiting, so a steady flow may run past the limit. On
            // false, got keeps what did arrive, for the caller's message.
            if (secondsSince(t) > timeoutS) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return true;
    }

private:
    // Members are destroyed in reverse order, so the link goes before the node and the log it was
    // made with.
    agw::NodeLog log_;
    std::unique_ptr<agw::AgwNode> node_;
    std::unique_ptr<agw::AxudpLink> link_;
    std::int32_t stream_ = 0;
};

// The socket is closed again because the station has to bind this port itself.
std::uint16_t freeUdpPort() {
    std::uint16_t port = 0;
    plat::closeSocket(boundUdp(port));
    return port;
}

std::string payload(std::size_t count) {
    std::string out;
    // As 7 is odd, each run of 256 bytes holds every value once, and i / 256 shifts each run by
    // one: byte 0 is 0, byte 256 is 1. A lost or swapped block of 256 therefore shows in the
    // comparison. The pattern repeats after 65536 bytes.
    for (std::size_t i = 0; i < count; ++i) out += static_cast<char>((i * 7 + i / 256) & 0xFF);
    return out;
}

// Seconds for each round's bytes from A's host to B's, one link kept up; empty on a failure.
std::vector<double> axudpRounds(int roundTripMs, double loss, std::size_t bytes, int rounds,
                                std::uint64_t& dropped) {
    const std::uint16_t portA = freeUdpPort(), portB = freeUdpPort();
    // Built before the stations, which need its ports, and so destroyed after them.
    UdpRelay relay(roundTripMs, loss, portA, portB);
    Station a("N0AAA", portA, "N0BBB", relay.aSide);
    Station b("N0BBB", portB, "N0AAA", relay.bSide);
    // Waits up to 5 s (1000 times 5 ms) for A's registration. If it never shows, the run goes on
    // and the connect below decides.
    for (int i = 0; i < 1000 && !a.logHas("registered N0AAA on"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    a.commandLevel();
    a.write("C N0BBB\r");
    std::string got;
    if (!a.read(got, 33, 60) || got.find("CONNECTED With") == std::string::npos) {
        std::fprintf(stderr, "no link: %s\n", got.c_str());
        return {};
    }
    const std::string data = payload(bytes);
    std::vector<double> seconds;
    for (int r = 0; r < rounds; ++r) {
        // A new string each round, so that the comparison covers this round's bytes alone.
        std::string atB;
        const Clock::time_point t = Clock::now();
        a.write(data);
        if (!b.read(atB, data.size(), 600) || atB != data) {
            std::fprintf(stderr, "round %d: %zu of %zu bytes, %s\n", r, atB.size(), data.size(),
                         atB == data.substr(0, atB.size()) ? "in order so far" : "NOT the bytes sent");
            // Rounds already timed are thrown away, so the caller gets all of them or none.
            return {};
        }
        seconds.push_back(secondsSince(t));
    }
    dropped = relay.dropped;
    return seconds;
}

// --- the TCP ceiling: client -> relay (holds each piece half the round trip) -> server

int tcpListener(std::uint16_t& port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    // sin_port is still 0 here, so the system picks the port; getsockname then overwrites the
    // address with the real one.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(s, 1);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

int tcpConnect(std::uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    a.sin_port = htons(port);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int one = 1;
    // Without this, a short last segment could wait for the acknowledgement of earlier data and
    // add to the time.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

// The relay's thread only receives and its writer only sends, with held between them. As held has
// no limit, the relay keeps reading whatever the writer does, so the caller can send everything
// before it starts to receive.
double tcpSeconds(int roundTripMs, std::size_t bytes) {
    std::uint16_t serverPort = 0, relayPort = 0;
    const int server = tcpListener(serverPort), relayListener = tcpListener(relayPort);
    std::mutex m;
    std::deque<std::pair<Clock::time_point, std::string>> held;
    std::atomic<bool> done{false};
    std::thread relay([&] {
        const int in = accept(relayListener, nullptr, nullptr);
        const int out = tcpConnect(serverPort);
        std::thread writer([&] {
            while (!done) {
                bool due = false;
                std::string piece;
                {
                    std::lock_guard<std::mutex> g(m);
                    if (!held.empty() && held.front().first <= Clock::now()) {
                        // Moved out under the lock but sent after its release, so a blocked send
                        // does not stop the receiving side.
                        piece = std::move(held.front().second);
                        held.pop_front();
                        due = true;
                    }
                }
                if (!due) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                // send may take only part of a piece; the loop goes on from there.
                for (std::size_t sent = 0; sent < piece.size();)
                    sent += static_cast<std::size_t>(
                        std::max<ssize_t>(0, send(out, piece.data() + sent, piece.size() - sent, 0)));
            }
            close(out);
        });
        char buffer[65536];
        for (ssize_t n; (n = recv(in, buffer, sizeof buffer, 0)) > 0;) {
            std::lock_guard<std::mutex> g(m);
            held.emplace_back(Clock::now() + std::chrono::milliseconds(roundTripMs / 2),
                              std::string(buffer, static_cast<std::size_t>(n)));
        }
        writer.join();
        close(in);
    });
    const int client = tcpConnect(relayPort);
    // Returns once the relay has connected onward, so the clock starts with both hops up.
    const int receiver = accept(server, nullptr, nullptr);
    const std::string data = payload(bytes);
    const Clock::time_point t = Clock::now();
    for (std::size_t sent = 0; sent < data.size();)
        sent += static_cast<std::size_t>(std::max<ssize_t>(0, send(client, data.data() + sent, data.size() - sent, 0)));
    std::string got;
    char buffer[65536];
    while (got.size() < data.size()) {
        const ssize_t n = recv(receiver, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    const double seconds = secondsSince(t);
    if (got != data) std::fprintf(stderr, "TCP: the bytes differ\n");
    // Two things end the relay: this flag stops the writer, and closing the client makes recv
    // return 0. The join needs both, and the flag waits until the bytes have been received, as the
    // writer drops what is still held.
    done = true;
    close(client);
    relay.join();
    close(receiver);
    close(server);
    close(relayListener);
    return seconds;
}

// With 3 rounds this is the middle one; with 4 it is the third smallest, not a mean of two.
double median(std::vector<double> v) { return benchreport::percentile(std::move(v), 50); }

} // namespace

int main(int argc, char** argv) {
    const std::size_t bytes = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 30000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    plat::socketStartup(nullptr);
    struct Case {
        int roundTripMs;
        double loss;
    };
    // The link layer's defaults: two of our nodes link with version 2.2, window 32 frames of 256 bytes.
    const Case cases[] = {{0, 0}, {0, 0.01}, {50, 0}, {50, 0.01}, {200, 0}, {200, 0.01}};
    std::printf("%zu bytes one way per round, %d rounds per case, one link kept up\n", bytes, rounds);
    for (const Case& c : cases) {
        std::uint64_t dropped = 0;
        const std::vector<double> s = axudpRounds(c.roundTripMs, c.loss, bytes, rounds, dropped);
        const double tcp = tcpSeconds(c.roundTripMs, bytes);
        // The loss text is fixed, so a case with another share needs a change here too.
        const std::string name = "AXUDP link, " + std::to_string(c.roundTripMs) + " ms added round trip, " +
                                 (c.loss > 0 ? "1 % loss" : "no loss") + " (B/s)";
        if (s.empty()) {
            // The empty fields keep the note in the same column as in a successful row.
            std::printf("RESULT\tnative\t%s\tfailed\t\t\t\tbench/axudp\n", name.c_str());
            continue;
        }
        const double ours = static_cast<double>(bytes) / median(s);
        const double ceiling = static_cast<double>(bytes) / tcp;
        std::printf("%s: %.0f B/s (median %.3f s; rounds", name.c_str(), ours, median(s));
        for (double x : s) std::printf(" %.3f", x);
        std::printf("), %llu datagrams dropped by the relay; TCP through the relay %.0f B/s (%.3f s)\n",
                    static_cast<unsigned long long>(dropped), ceiling, tcp);
        std::printf("RESULT\tnative\t%s\t%.0f\t%.0f\t%.3f\t\tbaseline: TCP through the same delaying relay (no loss); "
                    "bench/axudp\n",
                    name.c_str(), ours, ceiling, ours / ceiling);
    }
    plat::socketCleanup();
    return 0;
}
