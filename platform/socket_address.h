// IpAddress to the system's socket addresses and back, for the two socket layers (and the tests'
// loopback sockets): BSD sockets and Winsock lay out sockaddr_in, sockaddr_in6, sockaddr_storage
// and addrinfo alike. Include the system's socket and name look-up headers first; no driver
// includes this file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/sockets.h"

namespace plat {

// The address of an IPv4 or IPv6 socket address; all zero for another family.
inline IpAddress addressOf(const sockaddr_storage& storage) {
    IpAddress out{};
    if (storage.ss_family == AF_INET)
        out = ipv4Address(reinterpret_cast<const sockaddr_in&>(storage).sin_addr.s_addr);
    else if (storage.ss_family == AF_INET6)
        std::memcpy(out.bytes, &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, 16);
    return out;
}

// The port of an IPv4 or IPv6 socket address; 0 for another family.
inline std::uint16_t portOf(const sockaddr_storage& storage) {
    if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
    if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
    return 0;
}

// The socket address of an address (a mapped one as IPv4) and port; its length.
inline int socketAddress(const IpAddress& address, std::uint16_t port, sockaddr_storage& storage) {
    std::memset(&storage, 0, sizeof storage);
    if (isIpv4(address)) {
        sockaddr_in& a = reinterpret_cast<sockaddr_in&>(storage);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = ipv4Of(address);
        a.sin_port = htons(port);
        return static_cast<int>(sizeof a);
    }
    sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(storage);
    a.sin6_family = AF_INET6;
    std::memcpy(&a.sin6_addr, address.bytes, 16);
    a.sin6_port = htons(port);
    return static_cast<int>(sizeof a);
}

// The socket address an IPv6 socket sends to: always of family AF_INET6, an IPv4 address in its
// mapped form (a dual-stack socket takes no AF_INET address on Windows); its length.
inline int ipv6SocketAddress(const IpAddress& address, std::uint16_t port, sockaddr_storage& storage) {
    std::memset(&storage, 0, sizeof storage);
    sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(storage);
    a.sin6_family = AF_INET6;
    std::memcpy(&a.sin6_addr, address.bytes, 16);
    a.sin6_port = htons(port);
    return static_cast<int>(sizeof a);
}

// Adds `a` to the first `n` of `out` unless it is there already or `out` is full; the new count.
inline std::size_t addOnce(IpAddress* out, std::size_t n, std::size_t capacity, const IpAddress& a) {
    for (std::size_t k = 0; k < n; ++k)
        if (out[k] == a) return n;
    if (n < capacity) out[n++] = a;
    return n;
}

// The IPv4 and IPv6 addresses of a look-up's answer, in its order, each once, at most `capacity`.
inline std::size_t addressesOf(const addrinfo* list, IpAddress* out, std::size_t capacity) {
    std::size_t n = 0;
    for (const addrinfo* i = list; i && n < capacity; i = i->ai_next) {
        if ((i->ai_family != AF_INET && i->ai_family != AF_INET6) || !i->ai_addr) continue;
        sockaddr_storage storage;
        std::memset(&storage, 0, sizeof storage);
        const std::size_t length = static_cast<std::size_t>(i->ai_addrlen);
        std::memcpy(&storage, i->ai_addr, length < sizeof storage ? length : sizeof storage);
        n = addOnce(out, n, capacity, addressOf(storage));
    }
    return n;
}

} // namespace plat
