#include "ipgate/telnet_channels.h"

#include <cstring>

#include "framework/event_queue.h"
#include "framework/status_report.h"
#include "ipgate/telnet_session.h"
#include "kivdrv.h"

namespace ipgate {

namespace {

constexpr int32_t kFreeBuffers = 500;
constexpr int32_t kDefaultTcpPort = 23;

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

// The host's thread stops sending on `s`; the last sender hands a retired socket to the worker.
// Returns true when the worker is to be woken.
bool endUseLocked(TelnetPortState* t, plat::Socket s) {
    for (size_t i = 0; i < t->socketUsers.size(); ++i) {
        SocketUse& u = t->socketUsers[i];
        if (u.socket != s) continue;
        if (--u.users > 0) return false;
        bool retired = u.retired;
        t->socketUsers.erase(t->socketUsers.begin() + static_cast<std::ptrdiff_t>(i));
        if (retired) t->toClose.push_back(s);
        return retired;
    }
    return false;
}

void beginUseLocked(TelnetPortState* t, plat::Socket s) {
    for (SocketUse& u : t->socketUsers) {
        if (u.socket == s && !u.retired) {
            ++u.users;
            return;
        }
    }
    t->socketUsers.push_back({s, 1, false});
}

} // namespace

uint32_t newGenerationLocked(TelnetPortState* t) {
    if (++t->lastGeneration == 0) ++t->lastGeneration; // 0 means "no connection"
    return t->lastGeneration;
}

plat::Socket clearRecordLocked(TelnetPortState* t, int32_t channel, Caller caller) {
    TelnetChannel& c = t->channels[channel];
    plat::Socket s = c.socket;
    std::memset(&c, 0, sizeof c);
    if (s == plat::kNoSocket) return plat::kNoSocket;
    for (SocketUse& u : t->socketUsers) {
        if (u.socket == s && !u.retired) {
            u.retired = true; // the host's thread is sending on it: its last send hands it on
            return plat::kNoSocket;
        }
    }
    if (caller == Caller::Worker) return s;
    t->toClose.push_back(s);
    return plat::kNoSocket;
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
        int32_t size = 0;
        // A socket in a record is never closed while the lock is held, so the query is safe.
        if (c.socket != plat::kNoSocket && plat::getSendBufferSize(c.socket, &size))
            pending = kiv::pendingFromBufferSizes(t->sendBufferSize, size);
        changed = kiv::computeStatus(c.status, pending, c.state == Connected ? 1 : 0, kFreeBuffers, &status);
    }
    if (changed) kiv::pushStatus(port, channel, status);
}

void prepareChannelSocket(TelnetPortState* t, plat::Socket s) {
    plat::setSendTimeout(s, t->sendTimeoutMs);
    plat::setKeepAlive(s);
    // Echoes and prompts are small writes that a caller waits for: without this, the second of
    // two quick writes waits for the caller's delayed acknowledgement of the first.
    plat::setNoDelay(s);
}

bool sendWithinTimeout(plat::Socket s, const void* bytes, int count) {
    int n = plat::sendBytes(s, bytes, count);
    if (n < 0) return plat::lastSocketError() != plat::kErrTimedOut; // other failures are not looked at
    return n >= count;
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
    plat::setBlocking(s, false);
    prepareChannelSocket(t, s);
    int rc = plat::connectStart(s, address, static_cast<uint16_t>(a.tcpPort & 0xFFFF));
    if (rc != 0 && rc != plat::kErrWouldBlock) {
        plat::closeSocket(s);
        return release();
    }
    {
        Guard g(t->channelLock);
        TelnetChannel& c = t->channels[channel];
        c.transparent = 1;
        c.socket = s;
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
    plat::Socket s;
    uint32_t generation;
    bool transparent;
    {
        Guard g(t->channelLock);
        TelnetChannel& c = t->channels[channel];
        if (c.state != Connected) return; // dropped, nothing queued
        c.status.hostTag = tag;
        s = c.socket;
        generation = c.generation;
        transparent = c.transparent != 0;
        beginUseLocked(t, s);
    }
    bool delivered = true;
    if (transparent) {
        delivered = sendWithinTimeout(s, data, length);
    } else {
        uint8_t converted[2 * kiv::kMaxEventBytes];
        int n = convertLineEnds(data, length, converted);
        if (n > 0) delivered = sendWithinTimeout(s, converted, n);
    }
    bool wake;
    {
        Guard g(t->channelLock);
        wake = endUseLocked(t, s);
    }
    if (wake) plat::wakerSignal(t->waker);
    if (!delivered) {
        // The peer has not taken the bytes within the send time-out: it is treated as gone.
        endChannelAsLeft(port, channel, generation, Caller::Host);
        return;
    }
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
