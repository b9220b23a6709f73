// BSD-socket implementation of platform/udp_sockets.h for the native build. A Socket is the file
// descriptor plus one, as in sockets.cpp.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/fault_points.h"
#include "platform/linux/socket_errno.h"
#include "platform/socket_address.h"
#include "platform/udp_sockets.h"

namespace plat {

namespace {
int fdOf(Socket s) { return static_cast<int>(s) - 1; }

// A call that the fault seam fails, as a system short of buffers would fail it.
int injectedFailure() {
    errno = ENOBUFS;
    return failWithErrno();
}
} // namespace

Socket udpSocket(IpFamily family) {
    if (faultHere()) {
        injectedFailure();
        return kNoSocket;
    }
    int fd = socket(family == IpFamily::V6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failWithErrno();
        return kNoSocket;
    }
    return static_cast<Socket>(fd + 1);
}

int bindUdp(Socket s, const IpAddress& address, std::uint16_t port) {
    if (faultHere()) return injectedFailure();
    // No SO_REUSEADDR: on Linux it would let a second UDP socket take the same port.
    sockaddr_storage storage;
    const int length = socketAddress(address, port, storage);
    if (bind(fdOf(s), reinterpret_cast<sockaddr*>(&storage), static_cast<socklen_t>(length)) != 0)
        return failWithErrno();
    return 0;
}

int bindUdp(Socket s, std::uint32_t addressNetOrder, std::uint16_t port) {
    return bindUdp(s, ipv4Address(addressNetOrder), port);
}

std::uint16_t boundPort(Socket s) {
    sockaddr_storage storage{};
    socklen_t len = sizeof storage;
    if (getsockname(fdOf(s), reinterpret_cast<sockaddr*>(&storage), &len) != 0) return 0;
    return portOf(storage);
}

int sendDatagram(Socket s, const void* data, int count, const UdpEndpoint& to, IpFamily socketFamily) {
    if (sessionFaultHere()) return injectedFailure();
    sockaddr_storage storage;
    const int length = socketFamily == IpFamily::V6 ? ipv6SocketAddress(to.address, to.port, storage)
                                                    : socketAddress(to.address, to.port, storage);
    ssize_t n = sendto(fdOf(s), data, static_cast<size_t>(count), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&storage),
                       static_cast<socklen_t>(length));
    if (n < 0) return failWithErrno();
    return 0; // a datagram goes whole or not at all
}

int receiveDatagram(Socket s, void* buffer, int capacity, UdpEndpoint* from, bool* truncated) {
    if (truncated) *truncated = false;
    if (sessionFaultHere()) {
        injectedFailure();
        return -1;
    }
    for (;;) {
        sockaddr_storage storage{};
        socklen_t len = sizeof storage;
        // MSG_TRUNC: the datagram's whole length, so that one cut to the buffer shows.
        ssize_t n = recvfrom(fdOf(s), buffer, static_cast<size_t>(capacity), MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&storage), &len);
        if (n < 0) {
            if (errno == ECONNREFUSED || errno == EINTR) continue; // an earlier send's report, or a signal
            failWithErrno();
            return -1;
        }
        if (from) *from = UdpEndpoint{addressOf(storage), portOf(storage)};
        if (n > capacity) {
            if (truncated) *truncated = true;
            return capacity;
        }
        return static_cast<int>(n);
    }
}

} // namespace plat
