// Channel operations shared by the worker and the host's thread, and the rules that keep the
// two apart:
//  - every read or change of a channel record or its output queue happens under
//    TelnetPortState::channelLock, which is never held across a blocking call or an event push;
//  - channel sockets do not block: bytes go to the socket as far as it takes them, the rest
//    waits in the channel's output queue, which the worker sends as the socket takes more;
//  - only the worker closes a channel socket while the port runs, because the worker may be
//    inside a call on it (its wait or receive). A record that lets go of its socket hands it
//    to toClose (host's thread), or closes it at once (worker);
//  - each connection has its own generation number, so a thread that let go of the lock can
//    tell whether the record still holds the connection it worked on.
#pragma once
#include <cstdint>

#include "ipgate/telnet_port.h"

namespace ipgate {

// Which thread calls: the worker may close a socket at once, the host's thread never does.
enum class Caller { Worker, Host };

// Milliseconds of a steady clock.
int64_t steadyMs();

// --- under channelLock ---
// Zeroes the record (Free) and drops its output queue, after a last try to send what waits.
// Returns the socket when the caller is to close it now (after unlocking), otherwise kNoSocket.
plat::Socket clearRecordLocked(TelnetPortState* t, int32_t channel, Caller caller);
// The same for a record whose end the host is to hear of: no caller is given it until reportEnd.
plat::Socket clearRecordToReportLocked(TelnetPortState* t, int32_t channel, Caller caller);
uint32_t newGenerationLocked(TelnetPortState* t);
// Stores a new connection's socket in the record and asks its send-buffer size.
void takeSocketLocked(TelnetChannel& c, plat::Socket s);

enum class Output {
    Done,       // sent, or left behind bytes already waiting
    NowWaiting, // the queue was empty and holds bytes now: the worker is to watch the socket
    Overflow,   // the queue would pass its bound: nothing queued; the channel is to be ended
};
// Sends on the channel's socket what it takes now and queues the rest, behind whatever waits
// already. Bytes the socket refuses with an error are dropped; the receive notices a lost peer.
Output sendOrQueueLocked(TelnetPortState* t, int32_t channel, const void* bytes, size_t count);
// Sends what waits, as far as the socket takes it.
void sendQueuedLocked(TelnetPortState* t, int32_t channel);

// True while the channel sends: bytes wait in its queue, or its socket took some within the
// last two seconds.
bool sendingLocked(const TelnetPortState* t, int32_t channel, int64_t now);
// When the channel's status computation is next to ask its socket's send-buffer size by itself:
// a second after the last ask while the channel sends; 0 while it does not (the worker then asks
// with SizeQuery::Now, once every sendBufferSweepMs).
int64_t sendBufferAskDueLocked(const TelnetPortState* t, int32_t channel, int64_t now);

// --- any thread, lock not held ---
// Ends the channel as if the peer had left ("(%d) DISCONNECTED fm %s", record cleared), when
// it still holds the connection `generation`. True when it did.
bool endChannelAsLeft(kiv::DriverPort* port, int32_t channel, uint32_t generation, Caller caller);
// Queues "(%d) DISCONNECTED fm `call`" for a record that clearRecordToReportLocked cleared, and
// only then lets the worker give it to a new caller: whichever thread ended it, the host hears
// of the end before any event of the channel's next caller. (A C command comes from the host,
// which has read the end first.)
void reportEnd(kiv::DriverPort* port, int32_t channel, const char* call);
// The status computation of one channel, computed and stored under the lock. With
// `afterWriteOf`, the Data write's 1 is added to lastPending first, in the same step, when the
// record still holds that connection (otherwise nothing is computed). The reports of one port
// are queued in the order they were computed. The send-buffer size is asked anew when it is due
// (sendBufferAskDueLocked), or with SizeQuery::Now.
enum class SizeQuery { WhenDue, Now };
void reportChannelStatus(kiv::DriverPort* port, int32_t channel, uint32_t afterWriteOf = 0,
                         SizeQuery size = SizeQuery::WhenDue);
// The send-buffer term of a channel's pending count: the listening socket's send-buffer size
// against the channel socket's, in frames of 250 bytes rounded up, divided towards zero.
int32_t pendingFromBufferSizes(int32_t portSendBufferSize, int32_t channelSendBufferSize);
// Non-blocking mode, keepalive and no delay for a new channel socket. False when it cannot be
// made non-blocking: such a socket is not used.
bool prepareChannelSocket(plat::Socket s);

// --- worker ---
// Closes the sockets handed over since the last pass.
void closeHandedOverSockets(TelnetPortState* t);

} // namespace ipgate
