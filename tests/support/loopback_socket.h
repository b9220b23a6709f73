// The few socket calls a loopback caller makes, once for each system (loopback_socket_posix.cpp,
// loopback_socket_winsock.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/sockets.h"

namespace testsupport::loopback {

constexpr std::intptr_t kNone = -1;

// ::1, or 127.0.0.1 in its mapped form ::ffff:127.0.0.1.
inline plat::IpAddress loopbackOf(bool ipv6) {
    plat::IpAddress a{};
    if (!ipv6) {
        a.bytes[10] = a.bytes[11] = 0xFF;
        a.bytes[12] = 127;
    }
    a.bytes[15] = 1;
    return a;
}

// A connected socket, or kNone. See LoopbackCaller::connect.
std::intptr_t open(std::uint16_t port, int receiveBuffer, std::uint32_t from);
// A socket connected to [::1]:port, or kNone.
std::intptr_t openIpv6(std::uint16_t port);
// Bytes sent, waiting for room or not; 0 when a send that does not wait found no room, -1 when
// the connection failed.
long sendSome(std::intptr_t s, const char* data, std::size_t count, bool wait);
// Bytes received; 0 when the connection ended (closed by the peer or failed); -1 when nothing
// came within the time-out.
long receiveSome(std::intptr_t s, char* buffer, std::size_t capacity, int timeoutMs);
void close(std::intptr_t s);
void closeAbruptly(std::intptr_t s); // with a reset: SO_LINGER on, time 0

// A listener on 127.0.0.1 (or ::1) and its port, or kNone. With `port` non-zero, on that port.
std::intptr_t listenOnLoopback(std::uint16_t* port, bool ipv6 = false);
// The next connection within the time-out, or kNone.
std::intptr_t acceptOne(std::intptr_t listener, int timeoutMs);

// Binds a socket to `port` on every address of IPv4 and IPv6 (0: one the system picks) and
// closes it: the port it got, or 0 when the port is taken on either.
std::uint16_t bindProbe(std::uint16_t port);

} // namespace testsupport::loopback
