/*
 * Drives one end of a TCP connection for a test through the loopback:: calls, keeping bytes that
 * have arrived but were not yet asked for in got_. The receiving methods call pull until got_
 * holds enough or nothing more comes by their deadline, then hand out the front of got_ through
 * take. A station's accept puts the new socket into a caller, which from then on works as if it
 * had connected itself. Two free functions supply the port numbers and source addresses that keep
 * tests and callers apart.
 */
#include "tests/support/loopback_caller.h"

#include <cstring>
#include <mutex>

#include "tests/support/loopback_socket.h"

namespace testsupport {

bool LoopbackCaller::connect(std::uint16_t port, ReceiveBuffer receiveBuffer, std::uint32_t from) {
    hangUp();
    got_.clear();
    closed_ = false;
    socket_ = loopback::open(port, receiveBuffer.bytes, from);
    return socket_ != loopback::kNone;
}

bool LoopbackCaller::connectIpv6(std::uint16_t port) {
    hangUp();
    got_.clear();
    closed_ = false;
    socket_ = loopback::openIpv6(port);
    return socket_ != loopback::kNone;
}

// The system may take only part of the bytes, so the loop goes on from done. An empty string gives
// true as long as a socket is open.
bool LoopbackCaller::send(const std::string& bytes) {
    std::size_t done = 0;
    while (socket_ != loopback::kNone && done < bytes.size()) {
        long n = loopback::sendSome(socket_, bytes.data() + done, bytes.size() - done, true);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return socket_ != loopback::kNone;
}

long LoopbackCaller::offer(const std::string& bytes) {
    if (socket_ == loopback::kNone) return -1;
    return loopback::sendSome(socket_, bytes.data(), bytes.size(), false);
}

std::string LoopbackCaller::take(std::size_t n) {
    std::string out = got_.substr(0, n);
    got_.erase(0, out.size());
    return out;
}

bool LoopbackCaller::pull(Deadline end, std::size_t most) {
    if (socket_ == loopback::kNone || closed_) return false;
    // Past the deadline the wait is clamped to 0, since poll takes a negative one as no limit;
    // bytes that have already arrived are still read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    char buffer[65536];
    long n = loopback::receiveSome(socket_, buffer, most < sizeof buffer ? most : sizeof buffer,
                                   left > 0 ? static_cast<int>(left) : 0);
    // The end of the connection is remembered, so later pulls return at once. A time-out (-1)
    // leaves closed_ unset, and a later call can read on.
    if (n == 0) closed_ = true;
    if (n <= 0) return false;
    got_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

namespace {
std::chrono::steady_clock::time_point after(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}
} // namespace

std::string LoopbackCaller::receiveUntil(const std::string& needle, int timeoutMs) {
    const Deadline end = after(timeoutMs);
    while (got_.find(needle) == std::string::npos && pull(end)) {
    }
    std::size_t at = got_.find(needle);
    // With "abOK12" in got_ and the needle "OK", at is 2: "abOK" is returned and "12" stays.
    // Without the needle everything received is handed out.
    return take(at == std::string::npos ? got_.size() : at + needle.size());
}

std::string LoopbackCaller::receiveBytes(std::size_t n, int timeoutMs) {
    const Deadline end = after(timeoutMs);
    // Asking only for the missing bytes leaves the rest in the system's buffer: with n 100 and 30
    // held, the next pull reads at most 70.
    while (got_.size() < n && pull(end, n - got_.size())) {
    }
    return take(n);
}

std::string LoopbackCaller::receiveSome(std::size_t n, int timeoutMs) {
    if (got_.empty()) pull(after(timeoutMs), n);
    return take(n);
}

std::string LoopbackCaller::receiveFor(int ms) {
    const Deadline end = after(ms);
    while (pull(end)) {
    }
    return take(got_.size());
}

bool LoopbackCaller::closedByPeer(int timeoutMs) {
    // If an earlier receive already saw the end, the first pull returns false without waiting and
    // the answer is still true.
    const Deadline end = after(timeoutMs);
    while (pull(end)) got_.clear();
    return closed_;
}

// got_ and closed_ stay, so bytes already received can still be taken. Resetting socket_ keeps a
// second call or the destructor from closing the same socket twice.
void LoopbackCaller::hangUp() {
    if (socket_ != loopback::kNone) loopback::close(socket_);
    socket_ = loopback::kNone;
}

void LoopbackCaller::hangUpAbruptly() {
    if (socket_ != loopback::kNone) loopback::closeAbruptly(socket_);
    socket_ = loopback::kNone;
}

// In the body: port_ is made after socket_, and its initializer would undo what the listen set.
LoopbackStation::LoopbackStation(bool ipv6, std::uint16_t port) : port_(port) {
    socket_ = loopback::listenOnLoopback(&port_, ipv6);
}

bool LoopbackStation::listening() const { return socket_ != loopback::kNone; }

LoopbackStation::~LoopbackStation() {
    if (socket_ != loopback::kNone) loopback::close(socket_);
}

bool LoopbackStation::accept(LoopbackCaller& caller, int timeoutMs) {
    const std::intptr_t s = socket_ == loopback::kNone ? loopback::kNone : loopback::acceptOne(socket_, timeoutMs);
    if (s == loopback::kNone) return false;
    // The caller's old connection is closed only once a new one is there, so a time-out leaves the
    // caller as it was.
    caller.hangUp();
    caller.got_.clear();
    caller.closed_ = false;
    caller.socket_ = s;
    return true;
}

std::uint16_t freeTcpPort() {
    // Below the ephemeral ranges of Linux (32768 and up) and Windows (49152 and up), apart from
    // the radio lab's 18100-18199, as tests/support/ports.py picks them for the scripts. Each
    // process starts at a place of its own and goes on from there.
    constexpr std::uint32_t kFirst = 20000, kCount = 12768;
    static std::uint32_t next =
        static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() % kCount);
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    for (std::uint32_t tries = 0; tries < kCount; ++tries) {
        // Offsets 0 to 12767 give ports 20000 to 32767. next moves on after a success too, so the
        // following call tries another port first.
        const auto port = static_cast<std::uint16_t>(kFirst + next);
        next = (next + 1) % kCount;
        if (loopback::bindProbe(port) == port) return port;
    }
    return loopback::bindProbe(0);
}

std::uint32_t loopbackAddress(int i) {
    const std::uint32_t host = 0x7F000002u + static_cast<std::uint32_t>(i);
    // Network byte order without a system header: the bytes 127, 0, 0, 2+i in memory order.
    const unsigned char bytes[4] = {static_cast<unsigned char>(host >> 24), static_cast<unsigned char>(host >> 16),
                                    static_cast<unsigned char>(host >> 8), static_cast<unsigned char>(host)};
    std::uint32_t net;
    static_assert(sizeof net == sizeof bytes, "an IPv4 address is four bytes");
    std::memcpy(&net, bytes, sizeof net);
    return net;
}

} // namespace testsupport
