// Sockets as the drivers see them: TCP over IPv4 and IPv6 with Windows Sockets error numbers.
// The Win32 side is Winsock; the Linux side maps BSD sockets and errno onto the same numbers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/socket_errors.h"

namespace plat {

// A socket handle. 0 is never a valid socket: channel records use 0 for "no socket".
using Socket = std::uintptr_t;
constexpr Socket kNoSocket = 0;

// An IP address as IPv6 writes it, 16 bytes in network order. An IPv4 address is held in its
// IPv4-mapped form ::ffff:a.b.c.d, the form a dual-stack listener reports IPv4 callers in, so
// that every rule meets one kind of value. All zero: no address.
struct IpAddress {
    std::uint8_t bytes[16];
};

inline bool operator==(const IpAddress& a, const IpAddress& b) {
    for (int i = 0; i < 16; ++i)
        if (a.bytes[i] != b.bytes[i]) return false;
    return true;
}
inline bool operator!=(const IpAddress& a, const IpAddress& b) { return !(a == b); }

inline bool isIpv4(const IpAddress& a) {
    for (int i = 0; i < 10; ++i)
        if (a.bytes[i] != 0) return false;
    return a.bytes[10] == 0xFF && a.bytes[11] == 0xFF;
}
// The mapped form of an IPv4 address given in network byte order.
inline IpAddress ipv4Address(std::uint32_t addressNetOrder) {
    IpAddress a{};
    a.bytes[10] = a.bytes[11] = 0xFF;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&addressNetOrder);
    for (int i = 0; i < 4; ++i) a.bytes[12 + i] = b[i];
    return a;
}
// The IPv4 address (network byte order) of a mapped address.
inline std::uint32_t ipv4Of(const IpAddress& a) {
    std::uint32_t out;
    unsigned char* b = reinterpret_cast<unsigned char*>(&out);
    for (int i = 0; i < 4; ++i) b[i] = a.bytes[12 + i];
    return out;
}

enum class IpFamily { V4, V6 };
inline IpFamily familyOf(const IpAddress& a) { return isIpv4(a) ? IpFamily::V4 : IpFamily::V6; }

// Starts the socket library asking for version 1.1. Returns 0 or the error number; on
// success *versionInUse receives the version word the library will use (low byte major).
int socketStartup(std::uint16_t* versionInUse);
void socketCleanup();

// Error number of the calling thread's last failed socket call.
int lastSocketError();

// A TCP stream socket of the family that child processes do not inherit; kNoSocket on failure,
// as for IPv6 on a system without it.
Socket tcpSocket(IpFamily family = IpFamily::V4);
// An IPv6 socket takes IPv4 callers too (IPV6_V6ONLY 0) or not (1); before the bind. False
// when the system cannot, as systems before dual-stack sockets cannot clear the option.
bool setIpv6Only(Socket s, bool only);
// Binds to every address of the family (0.0.0.0 or ::) and the port. 0 or an error number.
int bindAny(Socket s, std::uint16_t port, IpFamily family = IpFamily::V4);
int listenOn(Socket s, int backlog);
// The largest backlog the system takes (SOMAXCONN); the system may cut it further.
int maxListenBacklog();
// Accepts one pending connection; the new socket is not inherited. kNoSocket on failure.
// With peerAddress, the caller's address goes there (an IPv4 caller's in its mapped form, also
// from a dual-stack listener).
Socket acceptConnection(Socket listener, IpAddress* peerAddress = nullptr);
void closeSocket(Socket s);

bool getSendBufferSize(Socket s, std::int32_t* size);
bool setSendBufferSize(Socket s, std::int32_t size);
bool setBlocking(Socket s, bool blocking);
bool setKeepAlive(Socket s);
// Sends small writes at once instead of holding them for the peer's acknowledgement.
bool setNoDelay(Socket s);

// Send/receive, blocking or not as the socket is set. send: bytes passed on or -1. recv: bytes,
// 0 when the peer closed, -1 on error (kErrWouldBlock: a non-blocking socket has nothing or no room).
int sendBytes(Socket s, const void* data, int count);
int recvBytes(Socket s, void* buffer, int capacity);

// Starts a connection to an IPv4 address (network byte order) and port. 0 when it completed
// at once, otherwise the error number (kErrWouldBlock while a non-blocking connect proceeds).
int connectStart(Socket s, std::uint32_t addressNetOrder, std::uint16_t port);
// The same for an address of either family; `s` is of the address's family (familyOf).
int connectStart(Socket s, const IpAddress& address, std::uint16_t port);

// Dotted IPv4 number in network byte order, or 0xFFFFFFFF when the text is not one.
std::uint32_t parseDottedAddress(const char* text);
// First IPv4 address of a host name, in network byte order; false when the name is unknown.
bool lookupHostAddress(const char* name, std::uint32_t* addressNetOrder);
// The TCP addresses of a host name or a numeric address, IPv6 and IPv4, in the order the
// system gives them, each once, at most `capacity`. Returns how many; 0 when the name is
// unknown. A system without the IPv6-aware look-up gives the IPv4 addresses of the name.
std::size_t lookupHostAddresses(const char* name, IpAddress* out, std::size_t capacity);

// One socket in a wait set and what it is watched for.
enum WaitFlags : std::uint8_t { kWaitRead = 1, kWaitWrite = 2, kWaitExcept = 4 };
struct WaitEntry {
    Socket socket;
    std::uint8_t want;  // WaitFlags to watch
    std::uint8_t ready; // WaitFlags found, filled by waitSockets
};
// Waits until an entry is ready or the time-out passes (a negative time-out: no time-out).
// Holds any number of entries.
// Returns the number of ready entries, 0 on time-out, -1 when the wait itself failed.
// A connection attempt that failed is reported as kWaitExcept, one that completed as kWaitWrite.
int waitSockets(WaitEntry* entries, std::size_t count, int timeoutMs);

// Wakes a thread blocked in waitSockets: its socket goes into the wait as a read entry.
struct Waker;
Waker* wakerCreate();
void wakerDestroy(Waker* waker);
Socket wakerSocket(Waker* waker);
void wakerSignal(Waker* waker);
void wakerDrain(Waker* waker);

} // namespace plat
