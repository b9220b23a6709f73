// The host's side of a channel: the commands C and D with their arguments, and Data writes.
#include "ipgate/telnet_commands.h"

#include <cstring>
#include <limits>

#include "framework/ascii_text.h"
#include "framework/channel_reports.h"
#include "framework/event_queue.h"
#include "ipgate/caller_admission.h"
#include "ipgate/driver_log.h"
#include "ipgate/outgoing_link.h"
#include "ipgate/telnet_channels.h"
#include "ipgate/telnet_session.h"

namespace ipgate {

namespace {

constexpr int32_t kDefaultTcpPort = 23;

using Guard = std::lock_guard<std::mutex>;

// Copies a run of characters other than white space; returns where it ended.
const char* readWord(const char* p, char* out, size_t capacity) {
    size_t n = 0;
    while (*p && !kiv::isAsciiWhiteSpace(*p)) {
        if (n + 1 < capacity) out[n++] = *p;
        ++p;
    }
    out[n] = 0;
    return p;
}

void copyUpperCallsign(char (&out)[kRemoteCallBytes], const char* in) {
    size_t i = 0;
    for (; in[i] && i < kRemoteCallBytes - 1; ++i) out[i] = kiv::asciiUpper(in[i]);
    out[i] = 0;
}

} // namespace

bool parseConnectArguments(const char* text, ConnectArguments* out) {
    const char* p = kiv::skipAsciiWhiteSpace(text);
    if (!*p) return false;
    p = kiv::skipAsciiWhiteSpace(readWord(p, out->callsign, sizeof out->callsign));
    if (!*p) return false;
    p = kiv::skipAsciiWhiteSpace(readWord(p, out->host, sizeof out->host));
    out->tcpPort = kDefaultTcpPort;
    // %d: an optional sign and at least one digit; numbers beyond 32 bits stop at the limit.
    kiv::DecimalRead number = kiv::readAsciiDecimal(p);
    if (number.hasDigits) out->tcpPort = number.value;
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
        kiv::pushChannelReport(port, channel, kiv::ChannelReport::AlreadyConnected);
        return 1;
    }
    auto release = [&] {
        Guard g(t->channelLock);
        t->channels[channel].reservedByHost = 0;
        return 0;
    };

    ConnectArguments a;
    if (!parseConnectArguments(arguments, &a)) return release();
    if (a.tcpPort < 1 || a.tcpPort > 65535) return release(); // no such TCP port: nothing is tried
    IpAddress addresses[kLinkAddresses] = {};
    const int32_t count = static_cast<int32_t>(linkAddressesOf(a.host, addresses, kLinkAddresses));
    if (count == 0) return release(); // neither an address nor a known name: nothing to try

    // The first address whose connect does not fail at once; the others wait in the record
    // for the worker, should this one fail.
    const uint16_t tcpPort = static_cast<uint16_t>(a.tcpPort);
    const int64_t now = steadyMs();
    plat::Socket s = plat::kNoSocket;
    int32_t tried = 0;
    while (s == plat::kNoSocket && tried < count) s = startLinkAttempt(addresses[tried++], tcpPort);
    if (s == plat::kNoSocket) return release();
    {
        Guard g(t->channelLock);
        TelnetChannel& c = t->channels[channel];
        c.transparent = 1;
        takeSocketLocked(c, s);
        c.state = Connecting;
        std::memcpy(c.localCall, port->callsign, sizeof c.localCall);
        copyUpperCallsign(c.remoteCall, a.callsign);
        std::memcpy(c.linkAddresses, addresses, sizeof addresses);
        c.linkAddressCount = count;
        c.linkTried = tried;
        c.linkPort = tcpPort;
        const int32_t linkMs = t->linkTimeoutMs;
        c.linkEndsAt = linkMs > 0 ? now + linkMs : std::numeric_limits<int64_t>::max();
        c.attemptEndsAt = attemptEndFor(now, c.linkEndsAt, count - tried + 1);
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
        clearRecordToReportLocked(t, channel, Caller::Host);
    }
    plat::wakerSignal(t->waker);
    reportEnd(port, channel, call);
    return 1;
}

void hostDataWrite(kiv::DriverPort* port, int32_t channel, const uint8_t* data, int32_t length, int32_t tag) {
    if (channel < 0 || channel > port->channelCount || length < 1 || length > kiv::kMaxEventBytes) return;
    TelnetPortState* t = telnetState(port);
    uint32_t generation;
    Output result;
    IpAddress peer;
    bool wasQuiet;
    {
        Guard g(t->channelLock);
        TelnetChannel& c = t->channels[channel];
        if (c.state != Connected) return; // dropped, nothing queued
        c.status.hostTag = tag;
        generation = c.generation;
        peer = c.peerAddress;
        wasQuiet = !sendingLocked(t, channel, steadyMs());
        // Bytes the conversion would not change go from the host's buffer.
        const uint8_t* out = data;
        int n = length;
        uint8_t converted[2 * kiv::kMaxEventBytes];
        const bool telnet = (c.telnet & kTelnetNegotiated) != 0;
        if (!c.transparent && needsConversion(data, length, telnet)) {
            n = convertLineEnds(data, length, converted, telnet);
            out = converted;
        }
        result = sendOrQueueLocked(t, channel, out, static_cast<size_t>(n));
    }
    if (result == Output::Overflow) {
        // More than the queue holds waits for the caller: it is treated as gone.
        driverLog("port %d: channel %d (%s) ended: more output waits than its queue holds", t->portNumber, channel,
                  peerText(peer).c_str());
        endChannelAsLeft(port, channel, generation, Caller::Host);
        return;
    }
    reportChannelStatus(port, channel, generation);
    // The worker watches the socket for room while output waits, and looks at the send-buffer
    // size again while the channel sends; it waits for neither unless told.
    if (result == Output::NowWaiting || wasQuiet) plat::wakerSignal(t->waker);
}

int32_t interpretCommand(kiv::DriverPort* port, int32_t channel, const char* text) {
    char letter = kiv::asciiUpper(text[0]);
    const char* arguments = letter ? kiv::skipAsciiWhiteSpace(text + 1) : text;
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
