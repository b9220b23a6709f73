// What the native platform layer reports where a real system would be asked: tests set it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/sockets.h"

namespace plat {

// The text that readFileVersionText reports for a file name; nullptr makes it fail.
void setNativeFileVersion(const char* fileName, const char* versionText);

// What socketStartup reports: its error number and the version word in use. The default is
// 0 and version 1.1. Every call is counted, so tests can match start-ups with clean-ups.
void setNativeSocketStartup(int errorNumber, std::uint16_t versionInUse);
int nativeSocketLibraryUsers(); // start-ups that succeeded minus clean-ups

// The folder that thisModuleFolder reports (with its trailing '/'); nullptr restores the
// default, the test program's own folder.
void setNativeModuleFolder(const char* folder);

// Fault injection. From this call on, the calling thread's counted platform calls are numbered
// 1, 2, ... and the one numbered n fails as the system would fail it: a block from
// platform/memory.h is not given, a socket call reports kErrNoBufferSpace (the start-up
// kErrSystemNotReady), a waker, signal, thread, node window or window timer is not made.
// Counted: allocateBlock, allocateZeroed, socketStartup, tcpSocket, bindAny, listenOn,
// acceptConnection, getSendBufferSize and the socket option setters, connectStart, udpSocket,
// bindUdp, wakerCreate, signalCreate, startThread, createNodeWindow, startWindowTimer, and the
// session's calls below.
// Only the calling thread's calls count; n = 0 turns the seam off.
void setNativeFailureAt(int n);
int nativeCountedCalls();     // counted calls of this thread since setNativeFailureAt
bool nativeFailureHappened(); // whether the chosen call has come and failed

// The running session's socket calls, sendBytes, recvBytes, sendDatagram, receiveDatagram and
// waitSockets, of every thread (a driver's worker, the host's thread writing Data), numbered
// 1, 2, ... together from this call on: the one numbered n fails, a send or a receive as on a
// connection that has been reset (kErrConnectionReset, and the connection is shut down both
// ways, so that the calls after it see its end), a datagram's send or receive and a wait with
// kErrNoBufferSpace. n = 0 turns this count off.
void setNativeSessionFailureAt(int n);
int nativeSessionCalls();            // counted since setNativeSessionFailureAt, by every thread
bool nativeSessionFailureHappened(); // whether the chosen one has come and failed

// Every sendBytes, of every thread, takes at most this many bytes, as a socket whose buffer is
// nearly full does: the callers' handling of a partial send shows. 0 turns it off.
void setNativeSendLimit(int bytes);

// The next call of one kind fails as above, on whichever thread makes it (a driver's worker).
enum class NativeCall { SetBlocking, CreateNodeWindow };
void failNextNativeCall(NativeCall call);

// Calls made so far by every thread: what an idle port still does shows in them.
enum class CountedCall { WaitSockets, GetSendBufferSize };
long nativeCallsMade(CountedCall call);

// What acceptConnection reports as an IPv6 caller's address: the map's answer for the caller's
// real address and port (its own port tells callers on ::1 apart). Tests give callers on the one
// IPv6 loopback address the addresses of other networks this way. nullptr: the real address.
using PeerAddressMap = IpAddress (*)(const IpAddress& real, std::uint16_t port);
void setNativePeerAddressMap(PeerAddressMap map);

// lookupHostAddresses answers `name` with these addresses, in this order, instead of asking the
// system: a name with IPv6 and IPv4 addresses that the machine's own files do not hold. A null
// `name` forgets it.
void setNativeHostAddresses(const char* name, const IpAddress* addresses, std::size_t count);

// Blocks from platform/memory.h not yet released, by every thread.
long nativeBlocksInUse();

} // namespace plat
