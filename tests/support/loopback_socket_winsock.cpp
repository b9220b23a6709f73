// The loopback caller's socket calls over Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket_address.h"
#include "tests/support/loopback_caller.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/win32_host.h"

namespace testsupport {

// Gives the tests TCP sockets on loopback, passed around as integer handles, with kNone standing
// for failure. The functions that create a socket for a caller start Winsock first, and a static
// flag makes later starts return at once. Sending, receiving, accepting and closing do not start
// it, so they need a handle from one of those openers. Sockets stay in blocking mode between
// calls, and time limits come from a select before the read or accept. Whoever receives a handle
// must close it.
void startWinsock() {
    static bool started = false;
    if (started) return;
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
    started = true;
}

namespace loopback {

std::intptr_t open(std::uint16_t port, int receiveBuffer, std::uint32_t from) {
    startWinsock();
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return kNone;
    // Set before connecting, because TCP settles its window scaling during the handshake. Zero or
    // less keeps the system's default size.
    if (receiveBuffer > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The source address is used as given, so it must already be in network byte order. The port
    // is still 0 here, so the system picks one; a zero address skips the bind.
    if (from) {
        a.sin_addr.s_addr = from;
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            closesocket(s);
            return kNone;
        }
    }
    // The same structure now becomes the destination, as bind is done with it.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closesocket(s);
        return kNone;
    }
    return static_cast<std::intptr_t>(s);
}

std::intptr_t openIpv6(std::uint16_t port) {
    startWinsock();
    SOCKET s = socket(AF_INET6, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return kNone;
    sockaddr_storage a;
    const int len = plat::socketAddress(loopbackOf(true), port, a);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), len) != 0) {
        closesocket(s);
        return kNone;
    }
    return static_cast<std::intptr_t>(s);
}

// Winsock has no per-call "do not wait" flag: a send that must not wait switches the socket
// to non-blocking for that call.
long sendSome(std::intptr_t handle, const char* data, std::size_t count, bool wait) {
    SOCKET s = static_cast<SOCKET>(handle);
    u_long nonBlocking = wait ? 0 : 1;
    if (!wait) ioctlsocket(s, FIONBIO, &nonBlocking);
    int n = ::send(s, data, static_cast<int>(count), 0);
    // Read before the mode is switched back, since that further Winsock call could replace the
    // last error.
    const int error = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    if (!wait) {
        nonBlocking = 0;
        ioctlsocket(s, FIONBIO, &nonBlocking);
    }
    if (n >= 0) return n;
    // Zero means that nothing could be taken without waiting, -1 that the send failed. A positive
    // result may be less than the count asked for.
    return !wait && error == WSAEWOULDBLOCK ? 0 : -1;
}

// Returns -1 when nothing arrives in time or select fails, and 0 when the peer has closed or recv
// fails.
long receiveSome(std::intptr_t handle, char* buffer, std::size_t capacity, int timeoutMs) {
    SOCKET s = static_cast<SOCKET>(handle);
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 and 500000.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (select(0, &r, nullptr, nullptr, &tv) <= 0) return -1;
    int n = recv(s, buffer, static_cast<int>(capacity), 0);
    return n > 0 ? n : 0;
}

void close(std::intptr_t handle) { closesocket(static_cast<SOCKET>(handle)); }

void closeAbruptly(std::intptr_t handle) {
    // Lingering for zero seconds makes closesocket drop unsent data and reset the connection
    // instead of ending it in order.
    const linger reset{1, 0};
    setsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
    closesocket(static_cast<SOCKET>(handle));
}

// With *port 0 the system picks a free port, which getsockname reads back. On failure *port keeps
// its value.
std::intptr_t listenOnLoopback(std::uint16_t* port, bool ipv6) {
    startWinsock();
    SOCKET s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage storage;
    int len = plat::socketAddress(loopbackOf(ipv6), *port, storage);
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&storage), len) != 0 || listen(s, 64) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        return kNone;
    }
    *port = plat::portOf(storage);
    return static_cast<std::intptr_t>(s);
}

// A time-out and a failed accept both give kNone. The listener stays open for further calls.
std::intptr_t acceptOne(std::intptr_t listener, int timeoutMs) {
    SOCKET l = static_cast<SOCKET>(listener);
    fd_set r;
    FD_ZERO(&r);
    FD_SET(l, &r);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (select(0, &r, nullptr, nullptr, &tv) <= 0) return kNone;
    SOCKET s = ::accept(l, nullptr, nullptr);
    return s == INVALID_SOCKET ? kNone : static_cast<std::intptr_t>(s);
}

} // namespace loopback

namespace loopback {

namespace {
// Binds [::]:port for IPv6 alone; true when it could.
bool ipv6PortFree(std::uint16_t port) {
    SOCKET s = socket(AF_INET6, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return true; // no IPv6 here: the driver listens on IPv4 alone
    DWORD only = 1;
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
    sockaddr_storage a;
    const int len = plat::socketAddress(plat::IpAddress{}, port, a); // [::]:port
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), len) == 0;
    closesocket(s);
    return bound;
}
} // namespace

// Returns the port if it can be bound on both IP versions, otherwise 0. Given 0, it tests IPv6 on
// the port that IPv4 was assigned. Both sockets are closed again, so the port is not reserved.
std::uint16_t bindProbe(std::uint16_t port) {
    startWinsock();
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    int len = sizeof a;
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    closesocket(s);
    return bound && ipv6PortFree(ntohs(a.sin_port)) ? ntohs(a.sin_port) : 0;
}

} // namespace loopback

// A fixed -1, which cannot be mistaken for a real count.
long openDescriptors() { return -1; }

} // namespace testsupport
