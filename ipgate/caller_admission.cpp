#include "ipgate/caller_admission.h"

#include <algorithm>
#include <cstdio>

#include "ipgate/driver_log.h"
#include "ipgate/telnet_channels.h"
#include "ipgate/telnet_session.h"

namespace ipgate {

namespace {

using Guard = std::lock_guard<std::mutex>;

bool inLogin(const TelnetChannel& c) { return c.state == AwaitCallsign || c.state == AwaitPassword; }

// "127.0.0.2", or "10.1.2.0/24" and "2001:db8:1:2::/64" when the limits count blocks.
std::string blockText(const LoginLimits& limits, const IpAddress& block) {
    std::string text = addressText(block);
    const int32_t bits = limits.blockBitsOf(block);
    if (bits < (plat::isIpv4(block) ? 32 : 128)) text += "/" + std::to_string(bits);
    return text;
}

void turnAway(plat::Socket s, const char* text, size_t length) {
    // A fresh socket takes a short text at once.
    plat::sendBytes(s, text, static_cast<int>(length));
    plat::closeSocket(s);
}

// What the look at the channels found for a newcomer.
struct Room {
    int32_t channel = 0; // the channel the newcomer gets; 0: none
    int32_t toEnd = 0;   // the login to end first to make room; 0: none
    uint32_t toEndGeneration = 0;
};

Room findRoomLocked(TelnetPortState* t, int32_t channels, const IpAddress& block, bool exempt, bool mayMakeRoom,
                    int64_t now) {
    const LoginLimits& limits = t->limits;
    std::vector<LoginInProgress>& logins = t->loginsScratch;
    logins.clear();
    int32_t fromBlock = 0, freeChannel = 0;
    for (int32_t ch = 1; ch <= channels; ++ch) {
        const TelnetChannel& c = t->channels[ch];
        if (inLogin(c)) {
            logins.push_back({ch, c.state == AwaitPassword, c.loginSince});
            if (limits.blockOf(c.peerAddress) == block) ++fromBlock;
        }
        if (!freeChannel && c.state == Free && !c.reservedByHost && !c.endUnreported) freeChannel = ch;
    }
    Room room;
    if (!exempt && limits.maxLoginsPerAddress > 0 && fromBlock >= limits.maxLoginsPerAddress) return room;
    if (freeChannel && static_cast<int32_t>(logins.size()) < t->loginsInProgressBound) {
        room.channel = freeChannel;
        return room;
    }
    if (!mayMakeRoom) return room;
    room.toEnd = loginToEnd(logins, now, int64_t{limits.loginShelterSeconds} * 1000);
    if (room.toEnd) room.toEndGeneration = t->channels[room.toEnd].generation;
    return room;
}

} // namespace

void admitCaller(kiv::DriverPort* port, plat::Socket s, const IpAddress& address) {
    TelnetPortState* t = telnetState(port);
    const LoginLimits& limits = t->limits;
    const bool exempt = limits.isExempt(address);
    const IpAddress block = limits.blockOf(address);
    const int64_t now = steadyMs();
    const bool mayMakeRoom = exempt || t->turnedAway.mayMakeRoom(block, now);
    auto busy = [&] { // no room, or this block has its logins under way already
        if (!exempt) t->turnedAway.note(block, now);
        turnAway(s, kBusyText, sizeof kBusyText - 1);
    };
    // A first look, before the socket is made ready: in a siege most callers are turned away,
    // and each call on a socket counts when the port must keep up with a crowd.
    bool refused, noRoom = false;
    {
        Guard g(t->channelLock);
        refused = !exempt && t->failedLogins.refused(block, now);
        if (!refused) {
            const Room room = findRoomLocked(t, port->channelCount, block, exempt, mayMakeRoom, now);
            noRoom = !room.channel && !room.toEnd;
        }
    }
    if (refused) { // an address that kept failing: one line until its time is up
        turnAway(s, kRefusedText, sizeof kRefusedText - 1);
        return;
    }
    if (noRoom) return busy();
    if (!prepareChannelSocket(s)) {
        plat::closeSocket(s); // it would block the threads that send on it: the caller is not taken in
        return;
    }
    char greeting[kGreetingBytes];
    // At most one login is ended for a newcomer; a second look only takes the room it made.
    for (int look = 0; look < 2; ++look) {
        Room room;
        {
            Guard g(t->channelLock);
            room = findRoomLocked(t, port->channelCount, block, exempt, mayMakeRoom && look == 0, now);
            if (room.channel) {
                TelnetChannel& c = t->channels[room.channel];
                takeSocketLocked(c, s);
                const int n = beginLogin(c, t->telnetOptions, port->callsign, greeting);
                c.generation = newGenerationLocked(t);
                c.loginSince = now;
                c.peerAddress = address;
                // A new socket takes a greeting whole; should it not, the rest waits in the queue.
                if (n > 0) sendOrQueueLocked(t, room.channel, greeting, static_cast<size_t>(n));
                return;
            }
            if (!room.toEnd) break;
            // The caller whose login is ended hears why, as a newcomer turned away would.
            sendOrQueueLocked(t, room.toEnd, kBusyText, sizeof kBusyText - 1);
        }
        endChannelAsLeft(port, room.toEnd, room.toEndGeneration, Caller::Worker);
    }
    busy();
}

void noteLoginEndLocked(TelnetPortState* t, const TelnetChannel& c) {
    if (!inLogin(c) || !c.badAnswer || t->limits.isExempt(c.peerAddress)) return;
    const IpAddress block = t->limits.blockOf(c.peerAddress);
    const FailedLogins::Outcome o = t->failedLogins.recordFailure(block, steadyMs());
    const std::string who = blockText(t->limits, block);
    const long long seconds = (o.refusalMs + 999) / 1000;
    if (o.tableOverflow && o.refusalMs > 0)
        driverLog("port %d: %s failed a login with the table of refusals full: callers from addresses not in it "
                  "refused for %lld s",
                  t->portNumber, who.c_str(), seconds);
    else if (o.tableOverflow)
        driverLog("port %d: %s failed a login with the table of refusals full: not followed, its callers are let "
                  "through",
                  t->portNumber, who.c_str());
    else if (o.refusalMs > 0)
        driverLog("port %d: %s refused for %lld s: too many failed logins", t->portNumber, who.c_str(), seconds);
}

std::string peerText(const IpAddress& address) { return isNoAddress(address) ? "outgoing link" : addressText(address); }

} // namespace ipgate
