// Loopback helpers for the native tests.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testsupport {

// A TCP port that nobody uses right now. Asked for on every address, as the telnet driver
// listens: a port held in TIME_WAIT by a connection on another loopback address (127.0.0.x)
// would let 127.0.0.1 bind but not the driver.
inline uint16_t freeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// The i-th loopback address after 127.0.0.1 (127.0.0.2, 127.0.0.3, ...), in network byte order:
// callers that the port is to tell apart come from addresses of their own.
inline in_addr_t loopbackAddress(int i) { return htonl(0x7F000002u + static_cast<uint32_t>(i)); }

// Binds a socket that is to connect to the source address `address` (network byte order).
inline bool bindSource(int fd, in_addr_t address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

} // namespace testsupport
