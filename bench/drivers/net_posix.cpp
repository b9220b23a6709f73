// benchnet over BSD sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "bench/drivers/bench_net.h"

namespace benchnet {

namespace {
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}
} // namespace

// BSD sockets need no set-up; callers can still call this on either system.
void start() {}

Sock listenLoopback(std::uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    sockaddr_in a = loopback(0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 512) != 0) {
        if (fd >= 0) close(fd);
        return kBad;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

Sock acceptOne(Sock listener) {
    int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kBad : fd;
}

Sock connectLoopback(std::uint16_t port, int receiveBuffer) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kBad;
    // Set before connecting, because the window scale is agreed in the handshake. Zero or less
    // keeps the system's default size.
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Limits how long a single recv may block; past it recvSome returns a negative number.
    timeval limit{kReceiveLimitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return kBad;
    }
    return fd;
}

// from is already in network byte order and is stored unconverted. Binding it with port 0 fixes
// the source address and leaves the source port to the system.
Sock connectFrom(std::uint16_t port, std::uint32_t from) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kBad;
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = from;
    sockaddr_in a = loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return kBad;
    }
    return fd;
}

void closeSock(Sock s) {
    // kBad is accepted, so callers can close without checking whether the connection was made.
    if (s != kBad) close(static_cast<int>(s));
}

void setNoDelay(Sock s) {
    int on = 1;
    setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int sendBufferSize(Sock s) {
    int size = 0;
    socklen_t len = sizeof size;
    getsockopt(static_cast<int>(s), SOL_SOCKET, SO_SNDBUF, &size, &len);
    return size;
}

std::uint16_t freePort() {
    // Below the system's range of ports for outgoing connections: ports there are often still
    // held by closed connections (TIME_WAIT), which a listener on every address cannot share.
    static unsigned next = 20000 + static_cast<unsigned>(getpid()) % 10000;
    for (int tries = 0; tries < 10000; ++tries) {
        // Ports run from 20000 to 31999. Process 12345 starts with next at 22345, giving 20000 +
        // 10345 = 30345; the process id spreads the starting points of benchmarks running side by
        // side.
        const std::uint16_t port = static_cast<std::uint16_t>(20000 + next++ % 12000);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // The port is only probed, not kept, so another process may take it before the caller
        // opens it; openPort in the siege benchmark tries again for that case.
        if (fd >= 0) close(fd);
        if (free) return port;
    }
    return 0;
}

bool sendAll(Sock s, const void* bytes, int count) {
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error here instead of a SIGPIPE that would end the process.
        ssize_t n = send(static_cast<int>(s), p, static_cast<size_t>(count), MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        count -= static_cast<int>(n);
    }
    return true;
}

int recvSome(Sock s, void* buffer, int capacity) {
    return static_cast<int>(recv(static_cast<int>(s), buffer, static_cast<size_t>(capacity), 0));
}

// Appends to seen, so text from an earlier call counts and may hold the needle already. On failure
// it keeps what arrived, which the siege benchmark searches for the reason.
bool readUntil(Sock s, const std::string& needle, std::string& seen, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (seen.find(needle) == std::string::npos) {
        // Worked out anew on each pass, so the limit covers the whole call and not each wait.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{static_cast<int>(s), POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buf[4096];
        int n = recvSome(s, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// ready receives positions in socks, not sockets. Returns their count, 0 when the time runs out
// and -1 when poll fails.
int waitReadable(const std::vector<Sock>& socks, std::vector<int>& ready, int timeoutMs) {
    std::vector<pollfd> fds(socks.size());
    for (size_t i = 0; i < socks.size(); ++i) fds[i] = {static_cast<int>(socks[i]), POLLIN, 0};
    ready.clear();
    int n = poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0) return -1;
    // Any revents bit counts, so hang-ups and errors are reported as well; the next recvSome shows
    // which it was.
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents) ready.push_back(static_cast<int>(i));
    return static_cast<int>(ready.size());
}

} // namespace benchnet
