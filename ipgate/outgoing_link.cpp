/*
 * Turns a host text into addresses and works through them one connect at a time until one is under
 * way or the link has failed. The channel record carries the progress: linkTried counts the
 * addresses used up, linkEndsAt bounds the whole link and attemptEndsAt the current try.
 * nextLinkAttempt takes the channel lock to pick an address, lets it go for the connect, and takes
 * it again to store the socket, checking the generation both times.
 */
#include "ipgate/outgoing_link.h"

#include <cstring>
#include <string>

#include "framework/channel_reports.h"
#include "framework/event_queue.h"
#include "ipgate/ip_address.h"
#include "ipgate/telnet_channels.h"

namespace ipgate {

namespace {
using Guard = std::lock_guard<std::mutex>;
} // namespace

size_t linkAddressesOf(const char* host, IpAddress* out, size_t capacity) {
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (capacity == 0 || name.empty()) return 0;
    // No name holds a ':': such a host is an IPv6 address or nothing, never a question to a
    // name server.
    if (name.find(':') != std::string::npos) return parseAddress(name, out[0]) ? 1 : 0;
    if (size_t n = plat::lookupHostAddresses(name.c_str(), out, capacity)) return n;
    if (parseAddress(name, out[0])) return 1;
    const uint32_t dotted = plat::parseDottedAddress(name.c_str());
    if (dotted == 0xFFFFFFFFu) return 0;
    out[0] = plat::ipv4Address(dotted);
    return 1;
}

plat::Socket startLinkAttempt(const IpAddress& address, uint16_t port) {
    plat::Socket s = plat::tcpSocket(plat::familyOf(address));
    if (s == plat::kNoSocket) return plat::kNoSocket;
    if (!prepareChannelSocket(s)) {
        plat::closeSocket(s);
        return plat::kNoSocket;
    }
    const int rc = plat::connectStart(s, address, port);
    if (rc != 0 && rc != plat::kErrWouldBlock) {
        plat::closeSocket(s);
        return plat::kNoSocket;
    }
    return s;
}

int64_t attemptEndFor(int64_t now, int64_t linkEndsAt, int32_t addressesLeft) {
    // With 60 s left and three addresses the first gets 20 s; if it fails after 1 s, the second
    // gets half of the remaining 59 s, so unused time passes on.
    return now + (linkEndsAt - now) / (addressesLeft > 0 ? addressesLeft : 1);
}

int64_t nextLinkAttempt(kiv::DriverPort* port, int32_t channel, uint32_t generation) {
    TelnetPortState* t = telnetState(port);
    for (;;) {
        IpAddress address;
        uint16_t tcpPort;
        int32_t left;
        char call[kRemoteCallBytes];
        plat::Socket failed = plat::kNoSocket;
        bool linkFailed;
        const int64_t now = steadyMs();
        {
            Guard g(t->channelLock);
            TelnetChannel& c = t->channels[channel];
            if (c.generation != generation || c.state != Connecting) return 0;
            linkFailed = c.linkTried >= c.linkAddressCount || now >= c.linkEndsAt;
            if (linkFailed) {
                // Copied before the clearing, which zeroes the record; the reports below need it
                // once the lock is released.
                std::memcpy(call, c.remoteCall, sizeof call);
                failed = clearRecordToReportLocked(t, channel, Caller::Worker);
            } else {
                address = c.linkAddresses[c.linkTried];
                left = c.linkAddressCount - c.linkTried;
                // Counted before the connect, so an address that fails at once is not picked again
                // and the loop comes to an end.
                ++c.linkTried;
                tcpPort = static_cast<uint16_t>(c.linkPort);
            }
        }
        if (linkFailed) {
            plat::closeSocket(failed);
            // Queued ahead of reportEnd, so that the host reads the failure before the disconnect
            // that closes the matter.
            kiv::pushChannelReport(port, channel, kiv::ChannelReport::LinkFailure, call);
            reportEnd(port, channel, call);
            return 0;
        }
        const plat::Socket s = startLinkAttempt(address, tcpPort);
        if (s == plat::kNoSocket) continue; // failed at once: the next address
        plat::Socket old = plat::kNoSocket;
        int64_t end = 0;
        {
            Guard g(t->channelLock);
            TelnetChannel& c = t->channels[channel];
            // The lock was free during the connect, so the record may have been cleared or reused;
            // the new socket is then closed and 0 returned.
            if (c.generation == generation && c.state == Connecting) {
                old = c.socket; // only the worker watches a connecting socket: closed at once
                takeSocketLocked(c, s);
                c.attemptEndsAt = end = attemptEndFor(now, c.linkEndsAt, left);
            } else {
                old = s; // the host ended the link meanwhile
            }
        }
        plat::closeSocket(old);
        return end;
    }
}

} // namespace ipgate
