// The loopback caller's socket calls over BSD sockets.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket_address.h"

#include "tests/support/loopback_caller.h"
#include "tests/support/loopback_socket.h"

namespace testsupport {

namespace loopback {

std::intptr_t open(std::uint16_t port, int receiveBuffer, std::uint32_t from) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return kNone;
    // Set before connecting, because TCP settles its window scaling from the buffer size during
    // the handshake.
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (from) {
        a.sin_addr.s_addr = from;
        // sin_port is still 0 here, so the system picks the source port and only the address is
        // fixed. The same struct is then filled in as the destination.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return kNone;
        }
    }
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return kNone;
    }
    return fd;
}

std::intptr_t openIpv6(std::uint16_t port) {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return kNone;
    sockaddr_storage a;
    const int len = plat::socketAddress(loopbackOf(true), port, a);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), static_cast<socklen_t>(len)) != 0) {
        ::close(fd);
        return kNone;
    }
    return fd;
}

long sendSome(std::intptr_t s, const char* data, std::size_t count, bool wait) {
    // MSG_NOSIGNAL makes a send on a connection that has ended return an error; otherwise SIGPIPE
    // would by default end the test program.
    ssize_t n = ::send(static_cast<int>(s), data, count, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
    if (n >= 0) return static_cast<long>(n);
    return !wait && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

long receiveSome(std::intptr_t s, char* buffer, std::size_t capacity, int timeoutMs) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    ssize_t n = recv(static_cast<int>(s), buffer, capacity, 0);
    // After a reset poll reports the socket ready and recv fails, so a reset comes back as 0 just
    // like an orderly close. The -1 above is left for poll's time-out or failure.
    return n > 0 ? static_cast<long>(n) : 0;
}

void close(std::intptr_t s) { ::close(static_cast<int>(s)); }

void closeAbruptly(std::intptr_t s) {
    const linger reset{1, 0};
    // Must come before the close, which is what acts on it: with a linger time of 0 it drops
    // unsent bytes and sends the reset.
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(static_cast<int>(s));
}

std::intptr_t listenOnLoopback(std::uint16_t* port, bool ipv6) {
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage storage;
    socklen_t len = static_cast<socklen_t>(plat::socketAddress(loopbackOf(ipv6), *port, storage));
    // With port 0 the system chooses one at bind, and getsockname reads it back into storage. Once
    // listen has succeeded the system completes connections by itself, so a caller can connect
    // before acceptOne runs.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return kNone;
    }
    *port = plat::portOf(storage);
    return fd;
}

std::intptr_t acceptOne(std::intptr_t listener, int timeoutMs) {
    pollfd p{static_cast<int>(listener), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return kNone;
    int fd = ::accept(static_cast<int>(listener), nullptr, nullptr);
    return fd < 0 ? kNone : fd;
}

} // namespace loopback

namespace loopback {

namespace {
// Binds [::]:port for IPv6 alone; true when it could.
bool ipv6PortFree(std::uint16_t port) {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return true; // no IPv6 here: the driver listens on IPv4 alone
    int only = 1;
    // Where [::] also covers IPv4 by default, binding without this option would fail on a port
    // that only IPv4 uses.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_storage a;
    const socklen_t len = static_cast<socklen_t>(plat::socketAddress(plat::IpAddress{}, port, a)); // [::]:port
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
    ::close(fd);
    return bound;
}
} // namespace

std::uint16_t bindProbe(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    // SO_REUSEADDR is not set, so a port still held in TIME_WAIT counts as taken.
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    // For port 0 the IPv6 check uses the number IPv4 was given, so the result is one port free on
    // both. The IPv4 socket is closed by now and nothing stays reserved.
    return bound && ipv6PortFree(ntohs(a.sin_port)) ? ntohs(a.sin_port) : 0;
}

} // namespace loopback

// The count includes the entries "." and ".." and the descriptor opendir itself holds, so a
// process with three descriptors open gets 6. Compare two counts rather than reading one alone;
// where /proc/self/fd cannot be opened the result is 0.
long openDescriptors() {
    long n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

} // namespace testsupport
