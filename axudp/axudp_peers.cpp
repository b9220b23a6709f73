/*
 * Decides which peer an outgoing frame goes to and which peer a datagram came from, and keeps the
 * peers' addresses fresh. Peers are known by their index in the table, which stays fixed after
 * construction. Sent and heard notes drive one timestamp per peer, from which the time of the next
 * look-up is derived; refresh then acts on it.
 */
#include "axudp/axudp_peers.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace axudp {

namespace {

constexpr std::size_t kAddressBytes = 7;
constexpr std::size_t kMaxAddresses = 10; // destination, source and eight digipeaters

bool sameCall(const ax25link::Address& a, const ax25link::Address& b) { return std::strcmp(a.call, b.call) == 0; }

bool holds(const Peer& p, const Address& a) {
    return std::find(p.addresses.begin(), p.addresses.end(), a) != p.addresses.end();
}

} // namespace

bool Address::operator==(const Address& o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }

Address ipv4Address(std::uint32_t addressNetOrder) {
    Address a;
    a.bytes[10] = a.bytes[11] = 0xFF;
    // The value is already in network order, so its bytes are copied as they lie in memory.
    std::memcpy(a.bytes + 12, &addressNetOrder, 4);
    return a;
}

bool isIpv4(const Address& a) {
    static const std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a.bytes, kMapped, sizeof kMapped) == 0;
}

std::string PeerSetting::name() const {
    if (isDefault) return "default";
    // The "-0" keeps a peer named with SSID 0 apart from one that takes every SSID.
    return everySsid ? std::string(call.call) : call.text() + (call.ssid == 0 ? "-0" : "");
}

// The walk goes on after the hop is found, because the rest of the address field must be readable
// too. Hence hop may have been written even when the result is false. With one digipeater that has
// repeated the frame and a second that has not, the second is the hop.
bool nextHop(const std::uint8_t* frame, std::size_t count, ax25link::Address& hop) {
    ax25link::Address destination;
    bool found = false;
    for (std::size_t i = 0; i < kMaxAddresses; ++i) {
        if ((i + 1) * kAddressBytes > count) return false;
        const std::uint8_t* field = frame + i * kAddressBytes;
        ax25link::Address a;
        if (!ax25link::decodeAddress(field, a)) return false;
        if (i == 0) destination = a;
        // A digipeater's top bit: it has repeated the frame.
        if (i >= 2 && !found && !(field[6] & 0x80)) {
            hop = a;
            found = true;
        }
        if (field[6] & 0x01) { // the last address
            // A destination without a source is no address field.
            if (i < 1) return false;
            if (!found) hop = destination;
            return true;
        }
    }
    return false;
}

PeerTable::PeerTable(std::vector<PeerSetting> peers, Resolver resolve, PeerTiming timing)
    : resolve_(std::move(resolve)), timing_(timing) {
    peers_.reserve(peers.size());
    for (PeerSetting& s : peers) {
        Peer p;
        p.setting = std::move(s);
        peers_.push_back(std::move(p));
    }
}

std::vector<LookupReport> PeerTable::start(Millis now) {
    std::vector<LookupReport> reports;
    for (std::size_t i = 0; i < peers_.size(); ++i) reports.push_back(lookUp(i, now));
    return reports;
}

LookupReport PeerTable::lookUp(std::size_t i, Millis now) {
    Peer& p = peers_[i];
    LookupReport r;
    r.peer = i;
    // Stamped before the outcome is known, so a failed look-up also waits out the interval.
    p.lookedUpAt = now;
    std::vector<Address> found = resolve_ ? resolve_(p.setting.host) : std::vector<Address>{};
    if (found.size() > kMaxPeerAddresses) found.resize(kMaxPeerAddresses);
    // Stable, so the resolver's order survives within each IP version; the front entry is the one
    // frames go to.
    std::stable_partition(found.begin(), found.end(), isIpv4);
    r.found = !found.empty();
    if (r.found) {
        // The order counts: the same addresses in another order are reported as changed.
        r.changed = found != p.addresses;
        p.addresses = std::move(found);
    }
    return r;
}

// An exact call and SSID wins at once, wherever it stands in the list. Otherwise the first peer
// taking every SSID of the call is used, then the first default.
std::size_t PeerTable::route(const std::uint8_t* frame, std::size_t count) const {
    ax25link::Address hop;
    if (!nextHop(frame, count, hop)) return kNone;
    std::size_t anySsid = kNone, fallback = kNone;
    for (std::size_t i = 0; i < peers_.size(); ++i) {
        const PeerSetting& s = peers_[i].setting;
        if (s.isDefault) {
            if (fallback == kNone) fallback = i;
        } else if (!s.everySsid) {
            if (s.call == hop) return i;
        } else if (anySsid == kNone && sameCall(s.call, hop)) {
            anySsid = i;
        }
    }
    return anySsid != kNone ? anySsid : fallback;
}

std::size_t PeerTable::from(const Endpoint& sender) const {
    std::size_t byAddress = kNone;
    for (std::size_t i = 0; i < peers_.size(); ++i) {
        const Peer& p = peers_[i];
        if (!holds(p, sender.address)) continue;
        if (p.setting.port == sender.port) return i;
        if (byAddress == kNone) byAddress = i;
    }
    return byAddress;
}

void PeerTable::noteSent(std::size_t peer, Millis now) {
    if (peer >= peers_.size()) return;
    // Only the first unanswered frame sets the time; if later ones moved it, steady sending would
    // put off the look-up for ever. Times must not be negative, as that means none.
    if (peers_[peer].unansweredSince < 0) peers_[peer].unansweredSince = now;
}

void PeerTable::noteHeard(std::size_t peer, Millis now) {
    if (peer >= peers_.size()) return;
    peers_[peer].unansweredSince = -1;
    peers_[peer].lastHeard = now;
}

// The later of two times: when the silence has lasted long enough, and when the interval since the
// last look-up is over. With the default timing, a frame unanswered since 100000 and a look-up at
// 70000 give max(115000, 130000) = 130000. Without an address there is no answer to wait for, so
// the first part is 100000.
Millis PeerTable::dueAt(const Peer& p) const {
    if (p.unansweredSince < 0) return -1;
    const Millis silent = p.hasAddress() ? p.unansweredSince + timing_.answerWithin : p.unansweredSince;
    const Millis allowed = p.lookedUpAt < 0 ? silent : p.lookedUpAt + timing_.lookupInterval;
    return std::max(silent, allowed);
}

std::vector<LookupReport> PeerTable::refresh(Millis now) {
    std::vector<LookupReport> reports;
    for (std::size_t i = 0; i < peers_.size(); ++i) {
        const Millis due = dueAt(peers_[i]);
        // A look-up leaves unansweredSince alone, so a peer that stays silent comes due again
        // after each interval until it is heard.
        if (due >= 0 && due <= now) reports.push_back(lookUp(i, now));
    }
    return reports;
}

Millis PeerTable::nextRefresh() const {
    Millis next = -1;
    for (const Peer& p : peers_) {
        const Millis due = dueAt(p);
        if (due >= 0 && (next < 0 || due < next)) next = due;
    }
    return next;
}

} // namespace axudp
