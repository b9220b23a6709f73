// A TCP caller on the loopback network, the same class in the native and the Wine tests: what
// a test does with a caller reads alike in both, and a scenario can be one body run in each.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// A receive buffer size for a caller to set before it connects.
struct ReceiveBuffer {
    int bytes;
};

class LoopbackCaller {
public:
    LoopbackCaller() = default;
    ~LoopbackCaller() { hangUp(); }
    LoopbackCaller(const LoopbackCaller&) = delete;
    LoopbackCaller& operator=(const LoopbackCaller&) = delete;

    // To 127.0.0.1:port; `from` (network byte order) is the caller's own loopback address,
    // 127.0.0.1 when 0. A small receive buffer makes the system hold little of what the port sends.
    bool connect(std::uint16_t port, std::uint32_t from = 0) { return connect(port, ReceiveBuffer{0}, from); }
    bool connect(std::uint16_t port, ReceiveBuffer receiveBuffer, std::uint32_t from = 0);
    // To [::1]:port, the one IPv6 loopback address.
    bool connectIpv6(std::uint16_t port);
    // Sends every byte; false when the connection fails first.
    bool send(const std::string& bytes);
    // Without waiting: the bytes the system took (0 when it has no room), -1 when the
    // connection has ended.
    long offer(const std::string& bytes);

    // What arrives until it holds `needle` (or the peer closes, or the time-out). Bytes after
    // the needle stay for the next call.
    std::string receiveUntil(const std::string& needle, int timeoutMs = 8000);
    bool sees(const std::string& needle, int timeoutMs = 8000) {
        return receiveUntil(needle, timeoutMs).find(needle) != std::string::npos;
    }
    // n bytes (fewer on close or time-out).
    std::string receiveBytes(std::size_t n, int timeoutMs = 8000);
    // Up to n bytes: what is there, or what comes first within the time-out.
    std::string receiveSome(std::size_t n, int timeoutMs);
    // What arrives within ms.
    std::string receiveFor(int ms);
    // True when the peer closes within the time-out (what it sends first is read and dropped).
    bool closedByPeer(int timeoutMs = 10000);
    bool closed() const { return closed_; } // a receive saw the end of the connection
    void hangUp();
    // Ends the connection with a reset instead of the orderly close, so that this end does not
    // wait out TIME_WAIT and hold a port for the tests that follow.
    void hangUpAbruptly();

private:
    friend class LoopbackStation;
    using Deadline = std::chrono::steady_clock::time_point;
    bool pull(Deadline end, std::size_t most = 65536); // reads once; false when nothing more came
    std::string take(std::size_t n);

    std::intptr_t socket_ = -1;
    bool closed_ = false;
    std::string got_;
};

// A station on 127.0.0.1 (or ::1) for the driver's outgoing links to reach.
class LoopbackStation {
public:
    // Listens on a port of its own, or on `port`; listening() tells whether it could.
    explicit LoopbackStation(bool ipv6 = false, std::uint16_t port = 0);
    bool listening() const;
    ~LoopbackStation();
    LoopbackStation(const LoopbackStation&) = delete;
    LoopbackStation& operator=(const LoopbackStation&) = delete;
    std::uint16_t port() const { return port_; }
    // The next connection, into `caller`; false after the time-out.
    bool accept(LoopbackCaller& caller, int timeoutMs = 8000);

private:
    std::intptr_t socket_;
    std::uint16_t port_ = 0;
};

// A TCP port that nobody uses right now, free on every address of IPv4 and IPv6, as the telnet
// driver listens:
// a port held in TIME_WAIT by a connection on another loopback address (127.0.0.x) would let
// 127.0.0.1 bind but not the driver. It lies below every ephemeral range, so that no outgoing
// connection of a test running beside takes it while the port is closed and opened again.
std::uint16_t freeTcpPort();

// The i-th loopback address after 127.0.0.1 (127.0.0.2, 127.0.0.3, ...), in network byte order:
// callers that the port is to tell apart come from addresses of their own.
std::uint32_t loopbackAddress(int i);

// The process's open descriptors (sockets, files) natively, to show that nothing is left
// behind; -1 under Wine, where the system's own handles come and go.
long openDescriptors();

} // namespace testsupport
