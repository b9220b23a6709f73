// Winsock implementation of platform/udp_sockets.h.
#include <winsock2.h>
#include <windows.h>

#include "platform/udp_sockets.h"

namespace plat {

Socket udpSocket() {
    SOCKET s = WSASocketA(AF_INET, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | 0x80 /* WSA_FLAG_NO_HANDLE_INHERIT */);
    if (s == INVALID_SOCKET) {
        // Systems without the flag: create, then clear the inherit flag.
        s = socket(AF_INET, SOCK_DGRAM, 0);
        if (s == INVALID_SOCKET) return kNoSocket;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<Socket>(s);
}

int bindUdp(Socket s, std::uint32_t addressNetOrder, std::uint16_t port) {
    // Without it another program could bind the same port with SO_REUSEADDR and take our datagrams.
    BOOL on = TRUE;
    setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addressNetOrder;
    a.sin_port = htons(port);
    if (bind(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR)
        return WSAGetLastError();
    return 0;
}

std::uint16_t boundPort(Socket s) {
    sockaddr_in a{};
    int len = sizeof a;
    if (getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&a), &len) == SOCKET_ERROR ||
        a.sin_family != AF_INET)
        return 0;
    return ntohs(a.sin_port);
}

int sendDatagram(Socket s, const void* data, int count, const UdpEndpoint& to) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = to.address;
    a.sin_port = htons(to.port);
    if (sendto(static_cast<SOCKET>(s), static_cast<const char*>(data), count, 0, reinterpret_cast<sockaddr*>(&a),
               sizeof a) == SOCKET_ERROR)
        return WSAGetLastError();
    return 0;
}

int receiveDatagram(Socket s, void* buffer, int capacity, UdpEndpoint* from, bool* truncated) {
    if (truncated) *truncated = false;
    for (;;) {
        sockaddr_in a{};
        int len = sizeof a;
        int n = recvfrom(static_cast<SOCKET>(s), static_cast<char*>(buffer), capacity, 0,
                         reinterpret_cast<sockaddr*>(&a), &len);
        if (n == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            // An earlier send's ICMP report, not a datagram: take the next one.
            if (error == WSAECONNRESET || error == WSAENETRESET) continue;
            if (error != WSAEMSGSIZE) return -1;
            // Winsock filled the buffer with the datagram's start and dropped the rest.
            if (truncated) *truncated = true;
            n = capacity;
        }
        if (from) *from = UdpEndpoint{a.sin_addr.s_addr, ntohs(a.sin_port)};
        return n;
    }
}

} // namespace plat
