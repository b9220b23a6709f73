// Sockets as the drivers see them: TCP over IPv4 with Windows Sockets error numbers.
// The Win32 side is Winsock; the Linux side maps BSD sockets and errno onto the same numbers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/socket_errors.h"

namespace plat {

// A socket handle. 0 is never a valid socket: channel records use 0 for "no socket".
using Socket = std::uintptr_t;
constexpr Socket kNoSocket = 0;

// Starts the socket library asking for version 1.1. Returns 0 or the error number; on
// success *versionInUse receives the version word the library will use (low byte major).
int socketStartup(std::uint16_t* versionInUse);
void socketCleanup();

// Error number of the calling thread's last failed socket call.
int lastSocketError();

// A TCP/IPv4 stream socket that child processes do not inherit; kNoSocket on failure.
Socket tcpSocket();
// Binds to 0.0.0.0:port. 0 or an error number.
int bindAny(Socket s, std::uint16_t port);
int listenOn(Socket s, int backlog);
// The largest backlog the system takes (SOMAXCONN); the system may cut it further.
int maxListenBacklog();
// Accepts one pending connection; the new socket is not inherited. kNoSocket on failure.
// With peerAddress, the caller's IPv4 address (network byte order) goes there.
Socket acceptConnection(Socket listener, std::uint32_t* peerAddress = nullptr);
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

// Dotted IPv4 number in network byte order, or 0xFFFFFFFF when the text is not one.
std::uint32_t parseDottedAddress(const char* text);
// First IPv4 address of a host name, in network byte order; false when the name is unknown.
bool lookupHostAddress(const char* name, std::uint32_t* addressNetOrder);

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
