// Channel operations shared by the worker and the host's thread, and the rules that keep the
// two apart:
//  - every read or change of a channel record happens under TelnetPortState::channelLock,
//    which is never held across a blocking call or an event push;
//  - only the worker closes a channel socket while the port runs, because the worker may be
//    inside a call on it (its wait or receive). A record that lets go of its socket hands it
//    to toClose (host's thread), or closes it at once (worker, when the host is not sending);
//  - the host's thread sends on a socket only while it holds a use of it (SocketUse);
//  - each connection has its own generation number, so a thread that let go of the lock can
//    tell whether the record still holds the connection it worked on.
#pragma once
#include <cstdint>

#include "ipgate/telnet_port.h"

namespace ipgate {

// Which thread calls: the worker may close a socket at once, the host's thread never does.
enum class Caller { Worker, Host };

// --- under channelLock ---
// Zeroes the record (Free). Returns the socket when the caller is to close it now (after
// unlocking), otherwise kNoSocket.
plat::Socket clearRecordLocked(TelnetPortState* t, int32_t channel, Caller caller);
uint32_t newGenerationLocked(TelnetPortState* t);

// --- any thread, lock not held ---
// Ends the channel as if the peer had left ("(%d) DISCONNECTED fm %s", record cleared), when
// it still holds the connection `generation`. True when it did.
bool endChannelAsLeft(kiv::DriverPort* port, int32_t channel, uint32_t generation, Caller caller);
// The status computation of one channel, computed and stored under the lock. With
// `afterWriteOf`, the Data write's 1 is added to lastPending first, in the same step, when the
// record still holds that connection (otherwise nothing is computed). The reports of one port
// are queued in the order they were computed.
void reportChannelStatus(kiv::DriverPort* port, int32_t channel, uint32_t afterWriteOf = 0);
// Send time-out and keepalive for a new channel socket.
void prepareChannelSocket(TelnetPortState* t, plat::Socket s);
// A plain send that keeps to the send time-out: false when the peer did not take the bytes in
// time (a short send counts as that too), after which the connection is to be ended.
bool sendWithinTimeout(plat::Socket s, const void* bytes, int count);

// --- worker ---
// Closes the sockets handed over since the last pass.
void closeHandedOverSockets(TelnetPortState* t);

// --- host's thread ---
int32_t ConnectChannel(kiv::DriverPort* port, int32_t channel, const char* arguments);
int32_t DisconnectChannel(kiv::DriverPort* port, int32_t channel);
// A Data write: sent when the channel is Connected, then the status computation.
void hostDataWrite(kiv::DriverPort* port, int32_t channel, const uint8_t* data, int32_t length, int32_t tag);
// The command interpreter: C and D.
int32_t interpretCommand(kiv::DriverPort* port, int32_t channel, const char* text);

// The words of a connect command, "%s %s %d" in the manner of formatted input.
struct ConnectArguments {
    char callsign[kiv::kMaxEventBytes + 1];
    char host[kiv::kMaxEventBytes + 1];
    int32_t tcpPort; // 23 unless a number follows the host
};
// False when fewer than two words are there.
bool parseConnectArguments(const char* text, ConnectArguments* out);

} // namespace ipgate
