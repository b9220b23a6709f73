#include "agwnode/axudp_link.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "framework/ip_text.h"

namespace agw {

namespace {
// Bytes waiting for room in the socket before the outbox is taken again, and the most that may
// wait at all (a frame beyond it is dropped: the link layer sends it again).
constexpr std::size_t kSendAhead = 16 * 1024;
constexpr std::size_t kWaitingLimit = 256 * 1024;
constexpr auto kDropLogEvery = std::chrono::seconds(60); // drops: a line at most this often
constexpr ax25link::Millis kFirstT1 = 3000;
// Air times of a frame on a link this fast are below a millisecond: nothing is on air.
constexpr int kNoAirTimeBaud = 100000000;
// A peer may be a gateway that puts our frames on a radio: until the link has measured its path,
// a window is waited for as if it went on air at 1200 Bd there.
constexpr int kGatewayRadioBaud = 1200;

axudp::Address peerAddress(const plat::IpAddress& a) {
    axudp::Address out;
    std::memcpy(out.bytes, a.bytes, sizeof out.bytes);
    return out;
}

plat::IpAddress ipAddress(const axudp::Address& a) {
    plat::IpAddress out;
    std::memcpy(out.bytes, a.bytes, sizeof out.bytes);
    return out;
}

std::string addressText(const axudp::Address& a) { return kiv::addressText(ipAddress(a)); }

// "192.0.2.7:10093", "[2001:db8::1]:10093".
std::string endpointText(const axudp::Address& a, std::uint16_t port) { return hostPortText(addressText(a), port); }

// A numeric address as it is, else the addresses of the name, IPv6 and IPv4, in the system's order.
std::vector<axudp::Address> systemResolver(const std::string& host) {
    plat::IpAddress numeric;
    if (kiv::parseAddress(host, numeric)) return {peerAddress(numeric)};
    plat::IpAddress found[axudp::kMaxPeerAddresses];
    const std::size_t n = plat::lookupHostAddresses(host.c_str(), found, axudp::kMaxPeerAddresses);
    std::vector<axudp::Address> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(peerAddress(found[i]));
    return out;
}
} // namespace

ax25link::LinkSettings internetPathLink(ax25link::LinkSettings link) {
    link.txDelay = 0;
    link.fullDuplex = true;
    link.baud = kNoAirTimeBaud;
    link.slowestHopBaud = kGatewayRadioBaud;
    if (link.t1 <= 0) link.t1 = kFirstT1;
    return link;
}

AxudpLink::AxudpLink(EngineSide node, const NodeSettings& settings, NodeLog& log, axudp::Resolver resolve,
                     axudp::PeerTiming timing)
    : EngineConnection(node, log), settings_(settings),
      engine_(internetPathLink(settings.link), nodeHooks(node, log)), exchange_(node, engine_),
      peers_(
          settings.axudp.peers,
          [this, r = resolve ? std::move(resolve) : axudp::Resolver(systemResolver)](const std::string& host) {
              return reachable(host, r(host));
          },
          timing),
      buffer_(axudp::kDefaultMaxFrame + axudp::kFcsBytes + 1) {}

AxudpLink::~AxudpLink() { stop(false); }

std::string AxudpLink::where() const { return "AXUDP on UDP " + settings_.axudp.listenText(); }

std::vector<axudp::Address> AxudpLink::reachable(const std::string& host, std::vector<axudp::Address> addresses) {
    // Before the first open both families count; the look-up runs again once the socket is there.
    const bool v4 = family_ == plat::IpFamily::V4 || bothFamilies_;
    const bool v6 = family_ == plat::IpFamily::V6;
    const bool found = !addresses.empty();
    addresses.erase(std::remove_if(addresses.begin(), addresses.end(),
                                   [&](const axudp::Address& a) { return axudp::isIpv4(a) ? !v4 : !v6; }),
                    addresses.end());
    if (found && addresses.empty())
        otherFamilyOnly_.insert(host);
    else
        otherFamilyOnly_.erase(host);
    return addresses;
}

plat::Socket AxudpLink::makeSocket(const std::string& address, plat::IpAddress& bindTo, std::string& why) {
    plat::IpAddress parsed{};
    if (!address.empty() && !kiv::parseAddress(address, parsed)) {
        why = "listen address " + address + " is not an IPv4 or IPv6 address";
        return plat::kNoSocket;
    }
    // An address names one IP version: an IPv4 socket for an IPv4 one, an IPv6 socket for IPv6
    // alone for an IPv6 one (:: as well).
    if (!address.empty()) {
        family_ = plat::familyOf(parsed);
        bothFamilies_ = false;
        bindTo = parsed;
        plat::Socket s = plat::udpSocket(family_);
        if (s != plat::kNoSocket && family_ == plat::IpFamily::V6) plat::setIpv6Only(s, true);
        if (s == plat::kNoSocket) why = "no socket: error " + std::to_string(plat::lastSocketError());
        return s;
    }
    // None: one IPv6 socket that takes IPv4 datagrams too (IPV6_V6ONLY cleared), so that one
    // socket and one port serve both; IPv4 alone on a system without IPv6 or one that cannot
    // clear the option (before Windows Vista).
    family_ = plat::IpFamily::V6;
    bothFamilies_ = true;
    bindTo = plat::IpAddress{};
    plat::Socket s = plat::udpSocket(plat::IpFamily::V6);
    const char* v4Only = s == plat::kNoSocket           ? "this system has no IPv6"
                         : !plat::setIpv6Only(s, false) ? "this system cannot take IPv4 on an IPv6 socket"
                                                        : nullptr;
    if (v4Only) {
        plat::closeSocket(s);
        if (!ipv4OnlyLogged_) log_.line(where() + " takes IPv4 only: " + v4Only);
        ipv4OnlyLogged_ = true;
        family_ = plat::IpFamily::V4;
        bothFamilies_ = false;
        bindTo = plat::ipv4Address(0);
        s = plat::udpSocket(plat::IpFamily::V4);
    }
    if (s == plat::kNoSocket) why = "no socket: error " + std::to_string(plat::lastSocketError());
    return s;
}

void AxudpLink::timers(Clock::time_point now) {
    engine_.tick(millisOf(now));
    refreshPeers(millisOf(now), false);
}

std::int64_t AxudpLink::nextDeadline() {
    // The link layer's next timer or the next look-up.
    const ax25link::Millis next = engine_.nextDeadline();
    const ax25link::Millis refresh = peers_.nextRefresh();
    return refresh >= 0 && (next < 0 || refresh < next) ? refresh : next;
}

void AxudpLink::open() {
    const AxudpSettings& a = settings_.axudp;
    if (a.listenPort == 0) {
        openFailed("no [engine] listen set");
        return;
    }
    plat::IpAddress address{};
    std::string why;
    socket_ = makeSocket(a.listenAddress, address, why);
    if (socket_ == plat::kNoSocket) {
        openFailed(why);
        return;
    }
    if (!plat::setBlocking(socket_, false)) {
        openFailed("the socket cannot be made non-blocking");
        return;
    }
    const int rc = plat::bindUdp(socket_, address, a.listenPort);
    if (rc != 0) {
        openFailed(rc == plat::kErrAddressInUse ? "the port is in use" : "error " + std::to_string(rc));
        return;
    }
    opened();
}

void AxudpLink::onOpened() {
    std::string peers;
    for (const axudp::Peer& p : peers_.peers())
        peers += (peers.empty() ? "" : ", ") + p.setting.name() + " " + hostPortText(p.setting.host, p.setting.port);
    log_.headLine("engine", where() + " open, peers " + (peers.empty() ? std::string("(none)") : peers));
    refreshPeers(millisOf(Clock::now()), true);
}

std::string AxudpLink::openFailedLine(const std::string& why) const {
    return where() + " cannot be opened (" + why + ")";
}

void AxudpLink::closeTransport() {
    logDrops(true);
    if (socket_ != plat::kNoSocket) plat::closeSocket(socket_);
    socket_ = plat::kNoSocket;
    waiting_.clear();
    waitingBytes_ = 0;
}

void AxudpLink::refreshPeers(ax25link::Millis now, bool atStart) {
    const std::vector<axudp::LookupReport> reports = atStart ? peers_.start(now) : peers_.refresh(now);
    for (const axudp::LookupReport& r : reports) {
        const axudp::Peer& p = peers_.peers()[r.peer];
        const std::string who = where() + ": peer " + p.setting.name() + " (" + p.setting.host + ")";
        if (!r.found) {
            const bool otherFamily = otherFamilyOnly_.count(p.setting.host) > 0;
            log_.line(who + (otherFamily ? " has no address of the IP version the listen socket takes" : " not found") +
                          (p.hasAddress() ? ", still sent to " + addressText(p.addresses.front()) : std::string()),
                      "axudp lookup " + p.setting.name());
        } else if (r.changed) {
            std::string also;
            for (std::size_t i = 1; i < p.addresses.size(); ++i)
                also += (also.empty() ? " (taken also from " : ", ") + addressText(p.addresses[i]);
            log_.line(who + " at " + endpointText(p.addresses.front(), p.setting.port) +
                      (also.empty() ? "" : also + ")"));
        }
    }
}

void AxudpLink::exchange(ax25link::Millis now) {
    std::vector<ax25link::Transmission> out;
    exchange_.pass(now, waitingBytes_ < kSendAhead, out);
    for (const ax25link::Transmission& t : out) sendFrame(t, now);
}

void AxudpLink::sendFrame(const ax25link::Transmission& t, ax25link::Millis now) {
    const std::size_t peer = t.port == 0 ? peers_.route(t.frame.data(), t.frame.size()) : axudp::PeerTable::kNone;
    if (peer == axudp::PeerTable::kNone) {
        ++drops_.forNoOne;
        return;
    }
    peers_.noteSent(peer, now);
    const axudp::Peer& p = peers_.peers()[peer];
    if (!p.hasAddress()) {
        ++drops_.noAddress; // the name is looked up again; the link layer sends the frame again
        return;
    }
    Outgoing o{plat::UdpEndpoint{ipAddress(p.addresses.front()), p.setting.port}, {}};
    if (!axudp::encodeDatagram(t.frame.data(), t.frame.size(), o.datagram)) {
        ++drops_.sendFailed;
        return;
    }
    if (waitingBytes_ + o.datagram.size() > kWaitingLimit) {
        ++drops_.sendFailed;
        return;
    }
    waitingBytes_ += o.datagram.size();
    waiting_.push_back(std::move(o));
    sendWaiting();
}

bool AxudpLink::sendWaiting() {
    while (!waiting_.empty()) {
        const Outgoing& o = waiting_.front();
        const int rc =
            plat::sendDatagram(socket_, o.datagram.data(), static_cast<int>(o.datagram.size()), o.to, family_);
        if (rc == plat::kErrWouldBlock) return true;
        // A datagram the system refuses (no route to the peer, say) is lost as on a lossy path.
        if (rc != 0) ++drops_.sendFailed;
        waitingBytes_ -= o.datagram.size();
        waiting_.pop_front();
    }
    return true;
}

bool AxudpLink::readSome(ax25link::Millis now) {
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        plat::UdpEndpoint from;
        bool truncated = false;
        const int n =
            plat::receiveDatagram(socket_, buffer_.data(), static_cast<int>(buffer_.size()), &from, &truncated);
        if (n < 0) {
            const int error = plat::lastSocketError();
            if (error == plat::kErrWouldBlock) break;
            connectionLost("error " + std::to_string(error));
            return false;
        }
        take(from, n, truncated, now);
    }
    exchange(now);
    return true;
}

void AxudpLink::take(const plat::UdpEndpoint& from, int count, bool truncated, ax25link::Millis now) {
    const std::size_t peer = peers_.from(axudp::Endpoint{peerAddress(from.address), from.port});
    if (peer == axudp::PeerTable::kNone) {
        ++drops_.strangers;
        lastStranger_ = from;
        return;
    }
    const axudp::Received r = truncated ? axudp::Received{axudp::Verdict::Oversized, nullptr, 0}
                                        : axudp::decodeDatagram(buffer_.data(), static_cast<std::size_t>(count));
    drops_.datagrams.count(r.verdict);
    if (r.verdict != axudp::Verdict::Frame) return;
    peers_.noteHeard(peer, now);
    engine_.heard(0, r.frame, r.count, now);
}

void AxudpLink::logDrops(bool force) {
    // A line for the first drop, then at most one a minute that sums up what came since: a
    // flood of garbage never rolls the log.
    const std::uint64_t dropped = drops_.dropped();
    if (dropped == droppedLogged_) return;
    const Clock::time_point at = Clock::now();
    if (!force && droppedLogged_ > 0 && at - dropsLoggedAt_ < kDropLogEvery) return;
    std::string parts;
    auto part = [&](std::uint64_t now, std::uint64_t before, const std::string& what) {
        if (now != before) parts += (parts.empty() ? "" : ", ") + std::to_string(now - before) + " " + what;
    };
    const AxudpDrops& was = dropsLogged_;
    part(drops_.datagrams.badFcs, was.datagrams.badFcs, "with a bad FCS");
    part(drops_.datagrams.tooShort, was.datagrams.tooShort, "too short");
    part(drops_.datagrams.oversized, was.datagrams.oversized, "oversized");
    part(drops_.strangers, was.strangers,
         "from no peer (the latest from " + endpointText(peerAddress(lastStranger_.address), lastStranger_.port) + ")");
    part(drops_.forNoOne, was.forNoOne, "for no peer");
    part(drops_.noAddress, was.noAddress, "for a peer whose address is not known");
    part(drops_.sendFailed, was.sendFailed, "not taken by the system");
    log_.line(where() + ": dropped " + parts + " (" + std::to_string(dropped) + " in all)", "axudp drops");
    droppedLogged_ = dropped;
    dropsLogged_ = drops_;
    dropsLoggedAt_ = at;
}

} // namespace agw
