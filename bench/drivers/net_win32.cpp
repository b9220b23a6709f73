// benchnet over Winsock. The wait sets hold every caller of the scale figure.
#define FD_SETSIZE 1024
#include <winsock2.h>
#include <windows.h>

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
SOCKET raw(Sock s) { return static_cast<SOCKET>(s); }
} // namespace

// Winsock must be started before other socket calls. The functions here that create sockets call
// this first, and the flag makes repeated calls return at once.
void start() {
    static bool started = false;
    if (started) return;
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
    started = true;
}

Sock listenLoopback(std::uint16_t* port) {
    start();
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 asks the system for a free port; getsockname tells below which one it chose.
    sockaddr_in a = loopback(0);
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 512) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        return kBad;
    }
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return static_cast<Sock>(s);
}

Sock acceptOne(Sock listener) {
    SOCKET s = accept(raw(listener), nullptr, nullptr);
    // Failure is translated, since callers compare with kBad and not with INVALID_SOCKET.
    return s == INVALID_SOCKET ? kBad : static_cast<Sock>(s);
}

Sock connectLoopback(std::uint16_t port, int receiveBuffer) {
    start();
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return kBad;
    // Has to precede connect to influence the window scale agreed in the handshake; zero or less
    // leaves the default.
    if (receiveBuffer > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
    // Winsock takes this limit as a DWORD in milliseconds, where BSD sockets take a timeval.
    DWORD limit = kReceiveLimitMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    sockaddr_in a = loopback(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closesocket(s);
        return kBad;
    }
    return static_cast<Sock>(s);
}

// from must come in network byte order, as it goes into the address unconverted. The source port
// stays 0, so the system picks one.
Sock connectFrom(std::uint16_t port, std::uint32_t from) {
    start();
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return kBad;
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = from;
    sockaddr_in a = loopback(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closesocket(s);
        return kBad;
    }
    return static_cast<Sock>(s);
}

void closeSock(Sock s) {
    // Does nothing for kBad, so a failed connection can be passed in.
    if (s != kBad) closesocket(raw(s));
}

void setNoDelay(Sock s) {
    // Turns off Nagle's algorithm, so small writes go out without waiting for earlier ones to be
    // acknowledged.
    BOOL on = TRUE;
    setsockopt(raw(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

int sendBufferSize(Sock s) {
    // Stays 0 if the query fails.
    int size = 0;
    int len = sizeof size;
    getsockopt(raw(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), &len);
    return size;
}

std::uint16_t freePort() {
    // Below the system's range of ports for outgoing connections: ports there are often still
    // held by closed connections (TIME_WAIT), which a listener on every address cannot share.
    start();
    static unsigned next = 20000 + static_cast<unsigned>(GetCurrentProcessId()) % 10000;
    for (int tries = 0; tries < 10000; ++tries) {
        // Process 4321 starts with next at 24321, and 24321 % 12000 = 321 gives port 20321. The
        // counter is static, so the next call goes on from the following port instead of returning
        // the same one.
        const std::uint16_t port = static_cast<std::uint16_t>(20000 + next++ % 12000);
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        bool free = s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // Closing frees the port for the caller, but for others too: the result was free a moment
        // ago and is not reserved.
        if (s != INVALID_SOCKET) closesocket(s);
        if (free) return port;
    }
    return 0;
}

bool sendAll(Sock s, const void* bytes, int count) {
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        // Part of the data may be accepted, so p and count advance by what was sent until nothing
        // is left.
        int n = send(raw(s), p, count, 0);
        if (n <= 0) return false;
        p += n;
        count -= n;
    }
    return true;
}

// Gives 0 when the peer has closed the connection and a negative number on an error or when the
// receive limit passes.
int recvSome(Sock s, void* buffer, int capacity) { return recv(raw(s), static_cast<char*>(buffer), capacity, 0); }

// Adds to seen and searches all of it, so a needle split over two reads is still found, and bytes
// after it remain in seen.
bool readUntil(Sock s, const std::string& needle, std::string& seen, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (seen.find(needle) == std::string::npos) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        // select overwrites the set with its result, so it is rebuilt for each wait.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(raw(s), &set);
        // 1500 ms left becomes 1 s and 500000 microseconds.
        timeval tv{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
        // Winsock ignores the first argument; it exists to match BSD sockets.
        if (select(0, &set, nullptr, nullptr, &tv) <= 0) return false;
        char buf[4096];
        int n = recvSome(s, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Holds at most FD_SETSIZE sockets, which is why that is defined before winsock2.h is included.
// With no sockets at all select fails at once, giving -1.
int waitReadable(const std::vector<Sock>& socks, std::vector<int>& ready, int timeoutMs) {
    ready.clear();
    fd_set set;
    FD_ZERO(&set);
    for (Sock s : socks) FD_SET(raw(s), &set);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int n = select(0, &set, nullptr, nullptr, &tv);
    if (n < 0) return -1;
    // After select the set contains only the readable sockets, closed ones included, so testing
    // each in order yields the positions.
    for (size_t i = 0; i < socks.size(); ++i)
        if (FD_ISSET(raw(socks[i]), &set)) ready.push_back(static_cast<int>(i));
    return static_cast<int>(ready.size());
}

} // namespace benchnet
