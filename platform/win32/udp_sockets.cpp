// Winsock implementation of platform/udp_sockets.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>

#include "platform/socket_address.h"
#include "platform/udp_sockets.h"

namespace plat {

// Creates, binds and uses Winsock datagram sockets for IPv4 and IPv6. A socket from udpSocket goes
// to bindUdp, after which boundPort reads back its port; sendDatagram and receiveDatagram then
// carry one whole datagram per call. Binding and sending return 0 or the Winsock error code, while
// receiving returns a byte count or -1 and leaves the code to WSAGetLastError.
Socket udpSocket(IpFamily family) {
    const int af = family == IpFamily::V6 ? AF_INET6 : AF_INET;
    SOCKET s = WSASocketA(af, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | 0x80 /* WSA_FLAG_NO_HANDLE_INHERIT */);
    if (s == INVALID_SOCKET) {
        // Systems without the flag: create, then clear the inherit flag.
        s = socket(af, SOCK_DGRAM, 0);
        if (s == INVALID_SOCKET) return kNoSocket;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<Socket>(s);
}

int bindUdp(Socket s, const IpAddress& address, std::uint16_t port) {
    // Without it another program could bind the same port with SO_REUSEADDR and take our datagrams.
    BOOL on = TRUE;
    // Has to come before bind, since the option has no effect on a socket already bound.
    setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_storage storage;
    const int length = socketAddress(address, port, storage);
    if (bind(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&storage), length) == SOCKET_ERROR)
        return WSAGetLastError();
    return 0;
}

int bindUdp(Socket s, std::uint32_t addressNetOrder, std::uint16_t port) {
    return bindUdp(s, ipv4Address(addressNetOrder), port);
}

// After a bind to port 0 this gives the port the system picked; 0 means the query failed.
std::uint16_t boundPort(Socket s) {
    sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    int len = sizeof storage;
    if (getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&storage), &len) == SOCKET_ERROR) return 0;
    return portOf(storage);
}

int sendDatagram(Socket s, const void* data, int count, const UdpEndpoint& to, IpFamily socketFamily) {
    sockaddr_storage storage;
    // The socket's family decides the form, not the destination's: an IPv6 socket takes no plain
    // IPv4 sockaddr.
    const int length = socketFamily == IpFamily::V6 ? ipv6SocketAddress(to.address, to.port, storage)
                                                    : socketAddress(to.address, to.port, storage);
    if (sendto(static_cast<SOCKET>(s), static_cast<const char*>(data), count, 0, reinterpret_cast<sockaddr*>(&storage),
               length) == SOCKET_ERROR)
        return WSAGetLastError();
    return 0;
}

// A result of 0 is an empty datagram, not an end of stream as on TCP.
int receiveDatagram(Socket s, void* buffer, int capacity, UdpEndpoint* from, bool* truncated) {
    if (truncated) *truncated = false;
    for (;;) {
        sockaddr_storage storage;
        std::memset(&storage, 0, sizeof storage);
        // Set afresh on each pass, because recvfrom overwrites it with the sender's address
        // length.
        int len = sizeof storage;
        int n = recvfrom(static_cast<SOCKET>(s), static_cast<char*>(buffer), capacity, 0,
                         reinterpret_cast<sockaddr*>(&storage), &len);
        if (n == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            // An earlier send's ICMP report, not a datagram: take the next one.
            if (error == WSAECONNRESET || error == WSAENETRESET) continue;
            if (error != WSAEMSGSIZE) return -1;
            // Winsock filled the buffer with the datagram's start and dropped the rest.
            if (truncated) *truncated = true;
            // recvfrom gave SOCKET_ERROR, not a count: 700 bytes arriving for a capacity of 512
            // return 512.
            n = capacity;
        }
        if (from) *from = UdpEndpoint{addressOf(storage), portOf(storage)};
        return n;
    }
}

} // namespace plat
