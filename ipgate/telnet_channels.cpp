#include "ipgate/telnet_channels.h"

#include <chrono>
#include <cstring>
#include <type_traits>

#include "framework/channel_reports.h"
#include "framework/event_queue.h"
#include "framework/status_report.h"
#include "ipgate/caller_admission.h"
#include "kivdrv.h"

namespace ipgate {

namespace {

constexpr int32_t kFreeBuffers = 500;
// While a channel sends, the system may grow its socket's send buffer as the caller acknowledges:
// the size is asked at most once a second then, and for a while after the last bytes went out.
constexpr int64_t kSendBufferAskedEveryMs = 1000;
constexpr int64_t kSendingSettlesMs = 2000;
constexpr size_t kSendStep = 64 * 1024; // the most one send call is offered

using Guard = std::lock_guard<std::mutex>;

void askSendBufferLocked(TelnetChannel& c, int64_t now) {
    int32_t size = 0;
    c.sendBufferKnown = plat::getSendBufferSize(c.socket, &size) ? 1 : 0;
    c.sendBuffer = size;
    c.sendBufferAskedAt = now;
}

size_t outputBound(const TelnetChannel& c) {
    return c.state == AwaitCallsign || c.state == AwaitPassword ? kLoginOutputBytes : kConnectedOutputBytes;
}

// One non-blocking send: the bytes taken, 0 when the socket takes nothing now, -1 when it
// failed otherwise.
int sendSome(plat::Socket s, const char* bytes, size_t count) {
    int n = plat::sendBytes(s, bytes, static_cast<int>(count < kSendStep ? count : kSendStep));
    if (n >= 0) return n;
    return plat::lastSocketError() == plat::kErrWouldBlock ? 0 : -1;
}

} // namespace

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t newGenerationLocked(TelnetPortState* t) {
    if (++t->lastGeneration == 0) ++t->lastGeneration; // 0 means "no connection"
    return t->lastGeneration;
}

plat::Socket clearRecordLocked(TelnetPortState* t, int32_t channel, Caller caller) {
    TelnetChannel& c = t->channels[channel];
    noteLoginEndLocked(t, c);
    plat::Socket s = c.socket;
    // The host's last lines before a disconnect may still wait: what the socket takes now
    // goes out before the close.
    if (s != plat::kNoSocket) sendQueuedLocked(t, channel);
    t->outputs[channel].clear();
    static_assert(std::is_trivially_copyable<TelnetChannel>::value, "a channel record is cleared as bytes");
    std::memset(&c, 0, sizeof c);
    if (s == plat::kNoSocket) return plat::kNoSocket;
    if (caller == Caller::Worker) return s;
    t->toClose.push_back(s);
    return plat::kNoSocket;
}

plat::Socket clearRecordToReportLocked(TelnetPortState* t, int32_t channel, Caller caller) {
    const plat::Socket s = clearRecordLocked(t, channel, caller);
    t->channels[channel].endUnreported = 1;
    return s;
}

void takeSocketLocked(TelnetChannel& c, plat::Socket s) {
    c.socket = s;
    askSendBufferLocked(c, steadyMs());
}

Output sendOrQueueLocked(TelnetPortState* t, int32_t channel, const void* bytes, size_t count) {
    TelnetChannel& c = t->channels[channel];
    OutputQueue& q = t->outputs[channel];
    if (c.socket == plat::kNoSocket || count == 0) return Output::Done;
    const char* p = static_cast<const char*>(bytes);
    const bool wasEmpty = q.empty();
    if (wasEmpty) {
        // Nothing waits: straight to the socket.
        const size_t offered = count;
        int n = 1;
        while (count > 0 && n > 0) {
            n = sendSome(c.socket, p, count);
            if (n <= 0) break;
            p += n;
            count -= static_cast<size_t>(n);
        }
        if (count < offered) c.lastSentAt = steadyMs();
        if (n < 0) return Output::Done; // failed: the bytes are lost, as a failed send's always were
        if (count == 0) return Output::Done;
    }
    if (q.size() + count > outputBound(c) || !q.append(p, count)) return Output::Overflow;
    if (!wasEmpty) return Output::Done;
    c.outputSince = steadyMs();
    return Output::NowWaiting;
}

void sendQueuedLocked(TelnetPortState* t, int32_t channel) {
    TelnetChannel& c = t->channels[channel];
    OutputQueue& q = t->outputs[channel];
    bool took = false;
    while (!q.empty() && c.socket != plat::kNoSocket) {
        int n = sendSome(c.socket, q.front(), q.size());
        if (n < 0) {
            q.clear(); // the connection is broken; the receive notices it
            return;
        }
        if (n == 0) break;
        q.consume(static_cast<size_t>(n));
        took = true;
    }
    if (took) c.outputSince = c.lastSentAt = steadyMs();
}

bool endChannelAsLeft(kiv::DriverPort* port, int32_t channel, uint32_t generation, Caller caller) {
    TelnetPortState* t = telnetState(port);
    char call[kRemoteCallBytes];
    plat::Socket closeNow;
    {
        Guard g(t->channelLock);
        TelnetChannel& c = t->channels[channel];
        if (generation == 0 || c.generation != generation) return false;
        std::memcpy(call, c.remoteCall, sizeof call);
        call[kRemoteCallBytes - 1] = 0;
        closeNow = clearRecordToReportLocked(t, channel, caller);
    }
    if (closeNow != plat::kNoSocket) plat::closeSocket(closeNow);
    if (caller == Caller::Host) plat::wakerSignal(t->waker);
    reportEnd(port, channel, call);
    return true;
}

void reportEnd(kiv::DriverPort* port, int32_t channel, const char* call) {
    kiv::pushChannelReport(port, channel, kiv::ChannelReport::Disconnected, call);
    TelnetPortState* t = telnetState(port);
    Guard g(t->channelLock);
    t->channels[channel].endUnreported = 0; // the record has stayed Free
}

void reportChannelStatus(kiv::DriverPort* port, int32_t channel, uint32_t afterWriteOf, SizeQuery size) {
    TelnetPortState* t = telnetState(port);
    Guard order(t->statusLock);
    KivChannelStatus status;
    bool changed;
    {
        Guard g(t->channelLock);
        TelnetChannel& c = t->channels[channel];
        if (afterWriteOf != 0) {
            if (c.generation != afterWriteOf) return;
            c.status.lastPending += 1;
        }
        int32_t pending = 0;
        if (c.socket != plat::kNoSocket) {
            // A socket in a record is never closed while the lock is held, so the query is safe.
            const int64_t now = steadyMs();
            const int64_t due = sendBufferAskDueLocked(t, channel, now);
            if (!t->sendBufferCache || size == SizeQuery::Now || (due != 0 && now >= due)) askSendBufferLocked(c, now);
            if (c.sendBufferKnown) pending = pendingFromBufferSizes(t->sendBufferSize, c.sendBuffer);
            // The bytes still waiting in the queue, in the same units of 250 bytes.
            pending += static_cast<int32_t>((t->outputs[channel].size() + kiv::kFrameBytes - 1) / kiv::kFrameBytes);
        }
        changed = kiv::computeStatus(c.status, pending, c.state == Connected ? 1 : 0, kFreeBuffers, &status);
    }
    if (changed) kiv::pushStatus(port, channel, status);
}

bool sendingLocked(const TelnetPortState* t, int32_t channel, int64_t now) {
    return !t->outputs[channel].empty() || now - t->channels[channel].lastSentAt < kSendingSettlesMs;
}

int64_t sendBufferAskDueLocked(const TelnetPortState* t, int32_t channel, int64_t now) {
    const TelnetChannel& c = t->channels[channel];
    if (c.socket == plat::kNoSocket || !sendingLocked(t, channel, now)) return 0;
    return c.sendBufferAskedAt + kSendBufferAskedEveryMs;
}

int32_t pendingFromBufferSizes(int32_t portSendBufferSize, int32_t channelSendBufferSize) {
    // 64-bit so that extreme sizes cannot overflow; C++ division already cuts towards zero.
    int64_t diff = static_cast<int64_t>(portSendBufferSize) - channelSendBufferSize + (kiv::kFrameBytes - 1);
    return static_cast<int32_t>(diff / kiv::kFrameBytes);
}

bool prepareChannelSocket(plat::Socket s) {
    // No send may wait for a caller: what the socket does not take waits in the output queue.
    // A socket that stays blocking would hold the host's thread in its connect and its sends.
    if (!plat::setBlocking(s, false)) return false;
    // Both only tune the connection; it works without them.
    plat::setKeepAlive(s);
    // Echoes and prompts are small writes that a caller waits for: without this, the second of
    // two quick writes waits for the caller's delayed acknowledgement of the first.
    plat::setNoDelay(s);
    return true;
}

void closeHandedOverSockets(TelnetPortState* t) {
    // At most a few sockets per pass: copy them out under the lock, close them outside it.
    plat::Socket batch[32];
    for (;;) {
        size_t n = 0;
        {
            Guard g(t->channelLock);
            while (n < 32 && !t->toClose.empty()) {
                batch[n++] = t->toClose.back();
                t->toClose.pop_back();
            }
        }
        if (n == 0) return;
        for (size_t i = 0; i < n; ++i) plat::closeSocket(batch[i]);
    }
}

} // namespace ipgate
