// UDP datagram sockets over IPv4, beside the TCP sockets of sockets.h: the same Socket handles,
// closed with closeSocket, made non-blocking with setBlocking and waited on with waitSockets
// (kWaitRead: a datagram waits; kWaitWrite: room to send one). Error numbers are Windows
// Sockets numbers on every system, as there.
#pragma once
#include <cstdint>

#include "platform/sockets.h"

namespace plat {

// One end of a datagram: an IPv4 address in network byte order and a port.
struct UdpEndpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    bool operator==(const UdpEndpoint& o) const { return address == o.address && port == o.port; }
    bool operator!=(const UdpEndpoint& o) const { return !(*this == o); }
};

// The largest datagram a receive is ever asked to hold: more than any UDP/IPv4 payload.
constexpr int kMaxDatagramBytes = 65536;

// A UDP/IPv4 socket that child processes do not inherit; kNoSocket on failure.
Socket udpSocket();

// Binds to an address (network byte order; 0 for every interface) and a port (0: one the system
// picks, see boundPort). 0 or the error number. The port is not shared: while another socket
// holds it, the bind is refused (kErrAddressInUse) rather than splitting the datagrams between
// the two.
int bindUdp(Socket s, std::uint32_t addressNetOrder, std::uint16_t port);

// The local port of a bound socket; 0 when it cannot be told.
std::uint16_t boundPort(Socket s);

// Sends one datagram. 0 when the system took it whole, otherwise the error number (kErrWouldBlock:
// a non-blocking socket has no room now; kErrMessageTooLong: larger than one datagram can be).
int sendDatagram(Socket s, const void* data, int count, const UdpEndpoint& to);

// Takes the next datagram: the bytes stored (0 for an empty datagram), or -1 on error
// (lastSocketError; kErrWouldBlock: none waits on a non-blocking socket). A datagram larger than
// capacity fills the buffer and sets *truncated; its rest is gone. from, when given, receives the
// sender. The report of an earlier send that found no one (ICMP port unreachable, which Winsock
// hands to the next receive) is no datagram: it is passed over.
int receiveDatagram(Socket s, void* buffer, int capacity, UdpEndpoint* from, bool* truncated);

} // namespace plat
