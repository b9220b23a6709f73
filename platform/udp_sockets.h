// UDP datagram sockets over IPv4 and IPv6, beside the TCP sockets of sockets.h: the same Socket
// handles, closed with closeSocket, made non-blocking with setBlocking and waited on with
// waitSockets (kWaitRead: a datagram waits; kWaitWrite: room to send one). An IPv6 socket takes
// IPv4 datagrams too once setIpv6Only(s, false) has cleared its option (before the bind). Error
// numbers are Windows Sockets numbers on every system, as there.
#pragma once
#include <cstdint>

#include "platform/sockets.h"

namespace plat {

// One end of a datagram: an address (an IPv4 one in its mapped form, whichever socket saw it)
// and a port.
struct UdpEndpoint {
    IpAddress address{};
    std::uint16_t port = 0;

    UdpEndpoint() = default;
    UdpEndpoint(const IpAddress& a, std::uint16_t p) : address(a), port(p) {}
    // An IPv4 address in network byte order.
    UdpEndpoint(std::uint32_t ipv4NetOrder, std::uint16_t p) : address(ipv4Address(ipv4NetOrder)), port(p) {}

    bool operator==(const UdpEndpoint& o) const { return address == o.address && port == o.port; }
    bool operator!=(const UdpEndpoint& o) const { return !(*this == o); }
};

// The largest datagram a receive is ever asked to hold: more than any UDP/IPv4 payload.
constexpr int kMaxDatagramBytes = 65536;

// A UDP socket of the family that child processes do not inherit; kNoSocket on failure, as for
// IPv6 on a system without it.
Socket udpSocket(IpFamily family = IpFamily::V4);

// Binds to an address and a port (0: one the system picks, see boundPort). The address is of the
// socket's family: an IPv4 one (mapped; ipv4Address(0) for every interface) for an IPv4 socket,
// an IPv6 one (all zero, ::, for every interface) for an IPv6 socket. 0 or the error number. The
// port is not shared: while another socket holds it, the bind is refused (kErrAddressInUse)
// rather than splitting the datagrams between the two.
int bindUdp(Socket s, const IpAddress& address, std::uint16_t port);
// The same for an IPv4 socket and an address in network byte order (0: every interface).
int bindUdp(Socket s, std::uint32_t addressNetOrder, std::uint16_t port);

// The local port of a bound socket; 0 when it cannot be told.
std::uint16_t boundPort(Socket s);

// Sends one datagram from a socket of socketFamily: to an IPv6 socket every address goes in its
// IPv6 form (an IPv4 one mapped, as a dual-stack socket needs it), to an IPv4 socket only IPv4
// addresses go. 0 when the system took it whole, otherwise the error number (kErrWouldBlock: a
// non-blocking socket has no room now; kErrMessageTooLong: larger than one datagram can be).
int sendDatagram(Socket s, const void* data, int count, const UdpEndpoint& to, IpFamily socketFamily = IpFamily::V4);

// Takes the next datagram: the bytes stored (0 for an empty datagram), or -1 on error
// (lastSocketError; kErrWouldBlock: none waits on a non-blocking socket). A datagram larger than
// capacity fills the buffer and sets *truncated; its rest is gone. from, when given, receives the
// sender. The report of an earlier send that found no one (ICMP port unreachable, which Winsock
// hands to the next receive) is no datagram: it is passed over.
int receiveDatagram(Socket s, void* buffer, int capacity, UdpEndpoint* from, bool* truncated);

} // namespace plat
