// Loopback TCP for the benchmark clients and the plain baseline servers: blocking sockets on
// 127.0.0.1 only. One file per system implements it (net_posix.cpp, net_win32.cpp).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace benchnet {

using Sock = std::intptr_t;
constexpr Sock kBad = -1;

void start();
// A listening socket on 127.0.0.1 and a free port; *port receives the port.
Sock listenLoopback(std::uint16_t* port);
Sock acceptOne(Sock listener);
// A connected client; receiveBuffer > 0 sets its receive buffer first. Its receives fail after
// kReceiveLimitMs without a byte, so that an answer that never comes ends a figure, not the run.
constexpr int kReceiveLimitMs = 10000;
Sock connectLoopback(std::uint16_t port, int receiveBuffer = 0);
// A connected client from the loopback address `from` (network byte order, such as 127.0.0.9),
// for callers that the driver is to tell apart; blocking, without a receive limit.
Sock connectFrom(std::uint16_t port, std::uint32_t from);
void closeSock(Sock s);
// TCP_NODELAY on: every send leaves as a segment of its own, as on the driver's channel sockets.
void setNoDelay(Sock s);
// One getsockopt(SO_SNDBUF): the query that the driver's status computation makes per write.
int sendBufferSize(Sock s);
// A TCP port that nobody listens on right now (on any address), below the outgoing ports.
std::uint16_t freePort();

bool sendAll(Sock s, const void* bytes, int count);
// One receive: bytes, 0 when the peer closed, -1 on error.
int recvSome(Sock s, void* buffer, int capacity);
// Receives until `needle` is in `seen` (false on close, error or time-out).
bool readUntil(Sock s, const std::string& needle, std::string& seen, int timeoutMs = 10000);
// Waits until some of the sockets are readable; fills `ready` with their indexes. -1 on failure.
int waitReadable(const std::vector<Sock>& socks, std::vector<int>& ready, int timeoutMs);

} // namespace benchnet
