#include "ipgate/telnet_channels.h"

#include <chrono>
#include <cstring>
#include <type_traits>

#include "framework/event_queue.h"
#include "framework/status_report.h"
#include "ipgate/telnet_session.h"
#include "kivdrv.h"

namespace ipgate {

namespace {

constexpr int32_t kFreeBuffers = 500;
constexpr int32_t kDefaultTcpPort = 23;
constexpr int64_t kSendBufferAskedEveryMs = 1000;
constexpr size_t kSendStep = 64 * 1024; // the most one send call is offered

using Guard = std::lock_guard<std::mutex>;

bool isWhiteSpace(char ch) { return ch == ' ' || (ch >= 0x09 && ch <= 0x0D); }
const char* skipWhiteSpace(const char* p) {
    while (isWhiteSpace(*p)) ++p;
    return p;
}
char upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Copies a run of characters other than white space; returns where it ended.
const char* readWord(const char* p, char* out, size_t capacity) {
    size_t n = 0;
    while (*p && !isWhiteSpace(*p)) {
        if (n + 1 < capacity) out[n++] = *p;
        ++p;
    }
    out[n] = 0;
    return p;
}

void copyUpperCallsign(char (&out)[kRemoteCallBytes], const char* in) {
    size_t i = 0;
    for (; in[i] && i < kRemoteCallBytes - 1; ++i) out[i] = upper(in[i]);
    out[i] = 0;
}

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
        while (count > 0) {
            int n = sendSome(c.socket, p, count);
            if (n < 0) return Output::Done; // failed: the bytes are lost, as a failed send's always were
            if (n == 0) break;
            p += n;
            count -= static_cast<size_t>(n);
        }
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
    if (took) c.outputSince = steadyMs();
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
        closeNow = clearRecordLocked(t, channel, caller);
    }
    if (closeNow != plat::kNoSocket) plat::closeSocket(closeNow);
    if (caller == Caller::Host) plat::wakerSignal(t->waker);
    kiv::pushCommandText(port, channel, KIV_EVENT_DISCONNECTED, channel, call);
    return true;
}

void reportChannelStatus(kiv::DriverPort* port, int32_t channel, uint32_t afterWriteOf) {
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
            // Its size changes only when someone sets it: asked at most once a second.
            const int64_t now = steadyMs();
            if (!t->sendBufferCache || now - c.sendBufferAskedAt >= kSendBufferAskedEveryMs)
                askSendBufferLocked(c, now);
            if (c.sendBufferKnown) pending = kiv::pendingFromBufferSizes(t->sendBufferSize, c.sendBuffer);
            // The bytes still waiting in the queue, in the same units of 250 bytes.
            pending += static_cast<int32_t>((t->outputs[channel].size() + 249) / 250);
        }
        changed = kiv::computeStatus(c.status, pending, c.state == Connected ? 1 : 0, kFreeBuffers, &status);
    }
    if (changed) kiv::pushStatus(port, channel, status);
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

bool parseConnectArguments(const char* text, ConnectArguments* out) {
    const char* p = skipWhiteSpace(text);
    if (!*p) return false;
    p = skipWhiteSpace(readWord(p, out->callsign, sizeof out->callsign));
    if (!*p) return false;
    p = skipWhiteSpace(readWord(p, out->host, sizeof out->host));
    out->tcpPort = kDefaultTcpPort;
    // %d: an optional sign and at least one digit; numbers beyond 32 bits stop at the limit.
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p >= '0' && *p <= '9') {
        int64_t value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (value < 0x80000000LL) value = value * 10 + (*p - '0');
        }
        if (negative) value = -value;
        if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
        if (value < -0x80000000LL) value = -0x80000000LL;
        out->tcpPort = static_cast<int32_t>(value);
    }
    return true;
}

int32_t ConnectChannel(kiv::DriverPort* port, int32_t channel, const char* arguments) {
    TelnetPortState* t = telnetState(port);
    bool busy;
    {
        Guard g(t->channelLock);
        TelnetChannel& c = t->channels[channel];
        busy = c.state != Free || c.reservedByHost;
        if (!busy) c.reservedByHost = 1; // a caller accepted meanwhile cannot take it
    }
    if (busy) {
        kiv::pushEvent(port, channel, KIV_KIND_COMMAND, KIV_EVENT_ALREADY_CONNECTED, -1);
        return 1;
    }
    auto release = [&] {
        Guard g(t->channelLock);
        t->channels[channel].reservedByHost = 0;
        return 0;
    };

    ConnectArguments a;
    if (!parseConnectArguments(arguments, &a)) return release();
    uint32_t address = plat::parseDottedAddress(a.host);
    uint32_t looked = 0;
    if (plat::lookupHostAddress(a.host, &looked))
        address = looked;
    else if (address == 0xFFFFFFFFu)
        return release(); // neither a dotted number nor a known name: no address to try

    plat::Socket s = plat::tcpSocket();
    if (s == plat::kNoSocket) return release();
    if (!prepareChannelSocket(s)) {
        plat::closeSocket(s);
        return release();
    }
    int rc = plat::connectStart(s, address, static_cast<uint16_t>(a.tcpPort & 0xFFFF));
    if (rc != 0 && rc != plat::kErrWouldBlock) {
        plat::closeSocket(s);
        return release();
    }
    {
        Guard g(t->channelLock);
        TelnetChannel& c = t->channels[channel];
        c.transparent = 1;
        takeSocketLocked(c, s);
        c.state = Connecting;
        std::memcpy(c.localCall, port->callsign, sizeof c.localCall);
        copyUpperCallsign(c.remoteCall, a.callsign);
        c.generation = newGenerationLocked(t);
        c.reservedByHost = 0;
    }
    plat::wakerSignal(t->waker); // watch the new socket from now, not from the next second
    return 1;
}

int32_t DisconnectChannel(kiv::DriverPort* port, int32_t channel) {
    if (channel < 0 || channel > port->channelCount) return 0;
    TelnetPortState* t = telnetState(port);
    char call[kRemoteCallBytes];
    {
        Guard g(t->channelLock);
        std::memcpy(call, t->channels[channel].remoteCall, sizeof call);
        call[kRemoteCallBytes - 1] = 0;
        clearRecordLocked(t, channel, Caller::Host);
    }
    plat::wakerSignal(t->waker);
    kiv::pushCommandText(port, channel, KIV_EVENT_DISCONNECTED, channel, call);
    return 1;
}

void hostDataWrite(kiv::DriverPort* port, int32_t channel, const uint8_t* data, int32_t length, int32_t tag) {
    if (channel < 0 || channel > port->channelCount || length < 1 || length > kiv::kMaxEventBytes) return;
    TelnetPortState* t = telnetState(port);
    uint32_t generation;
    Output result;
    {
        Guard g(t->channelLock);
        TelnetChannel& c = t->channels[channel];
        if (c.state != Connected) return; // dropped, nothing queued
        c.status.hostTag = tag;
        generation = c.generation;
        // Bytes without a line end read the same converted: they go from the host's buffer.
        const uint8_t* out = data;
        int n = length;
        uint8_t converted[2 * kiv::kMaxEventBytes];
        if (!c.transparent && hasLineEnd(data, length)) {
            n = convertLineEnds(data, length, converted);
            out = converted;
        }
        result = sendOrQueueLocked(t, channel, out, static_cast<size_t>(n));
    }
    if (result == Output::Overflow) {
        // More than the queue holds waits for the caller: it is treated as gone.
        endChannelAsLeft(port, channel, generation, Caller::Host);
        return;
    }
    if (result == Output::NowWaiting) plat::wakerSignal(t->waker); // watch the socket for room
    reportChannelStatus(port, channel, generation);
}

int32_t interpretCommand(kiv::DriverPort* port, int32_t channel, const char* text) {
    char letter = upper(text[0]);
    const char* arguments = letter ? skipWhiteSpace(text + 1) : text;
    const bool onChannel = channel >= 1 && channel <= port->channelCount;
    switch (letter) {
    case 'C':
        return onChannel ? ConnectChannel(port, channel, arguments) : 0;
    case 'D':
        return onChannel ? DisconnectChannel(port, channel) : 0;
    default:
        return 0;
    }
}

} // namespace ipgate
