// The peers of an AXUDP port: stations named by callsign, each reached at a host and a UDP port,
// and a default peer for every other station, as node programs configure AXUDP routes. Pure
// logic: the host names are looked up by a function the owner gives, on the owner's clock.
//
// A frame goes to the peer of its next hop: the first digipeater that has not yet repeated it,
// else its destination. A peer named by a bare callsign ("N0GAT") takes every SSID of that call
// that no peer names with its SSID ("N0GAT-7"). A datagram is taken only from a peer's address.
//
// A peer's host is a name or a numeric address of either IP version; a name may have addresses of
// both. Frames go to its first IPv4 address, as to a name before IPv6 (many AXUDP programs listen
// on IPv4 alone), else to its first IPv6 one; datagrams are taken from any of them (a station
// with IPv4 and IPv6 may send from the other one).
//
// Host names are looked up at the start and again when a peer stops answering: a frame went to
// it and nothing came back within answerWithin (a home station whose address changed), or it has
// no address yet and a frame is waiting to go. A peer's name is looked up at most once per
// lookupInterval; a look-up that fails keeps the addresses the peer had.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ax25link/address.h"
#include "ax25link/link_timing.h"

namespace axudp {

using ax25link::Millis;

// An IP address as IPv6 writes it, 16 bytes in network order. An IPv4 address is held in its
// IPv4-mapped form ::ffff:a.b.c.d, the form a dual-stack socket reports IPv4 senders in, so that
// a peer's IPv4 address matches its datagrams whichever socket took them in.
struct Address {
    std::uint8_t bytes[16] = {};

    bool operator==(const Address& o) const;
    bool operator!=(const Address& o) const { return !(*this == o); }
};
// The mapped form of an IPv4 address given in network byte order.
Address ipv4Address(std::uint32_t addressNetOrder);
bool isIpv4(const Address& a);

// An address and a UDP port.
struct Endpoint {
    Address address;
    std::uint16_t port = 0;
};

// The addresses of a host name or a numeric address, in the system's order; none when the name is
// unknown.
using Resolver = std::function<std::vector<Address>(const std::string& host)>;

// The most addresses a peer keeps of one look-up.
constexpr std::size_t kMaxPeerAddresses = 8;

struct PeerSetting {
    bool isDefault = false;  // the peer of every station no other peer names
    ax25link::Address call;  // the station, unless isDefault
    bool everySsid = false;  // named without an SSID: every SSID of the call
    std::string host;        // a name, a dotted IPv4 number or an IPv6 address (without brackets)
    std::uint16_t port = 0;  // its UDP port

    // "N0GAT", "N0GAT-7" or "default", for settings and the log.
    std::string name() const;
};

struct PeerTiming {
    Millis answerWithin = 15000;   // silence after a frame sent before a peer counts as not answering
    Millis lookupInterval = 60000; // the least time between two look-ups of one peer's name
};

struct Peer {
    PeerSetting setting;
    std::vector<Address> addresses; // of the last look-up that found the host, IPv4 first; frames go to the first
    Millis lookedUpAt = -1;         // the last look-up, -1 before the first
    Millis unansweredSince = -1;    // the first frame sent since the peer was last heard; -1: none
    Millis lastHeard = -1;

    bool hasAddress() const { return !addresses.empty(); }
    // Where frames go; only once hasAddress.
    Endpoint endpoint() const { return Endpoint{addresses.front(), setting.port}; }
};

// What a look-up found out, for the log.
struct LookupReport {
    std::size_t peer = 0;
    bool found = false;   // false: the name is unknown now (the old addresses, if any, are kept)
    bool changed = false; // found, and not the addresses the peer had
};

class PeerTable {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    PeerTable(std::vector<PeerSetting> peers, Resolver resolve, PeerTiming timing = PeerTiming{});

    // Looks up every peer's name.
    std::vector<LookupReport> start(Millis now);

    // The peer a frame (address field onwards) goes to; kNone for a frame for no one: no peer for
    // its next hop and no default, or an address field that cannot be read. The peer may have no
    // address yet: then the frame cannot go, and noteSent still marks the peer as waited for.
    std::size_t route(const std::uint8_t* frame, std::size_t count) const;

    // The peer a datagram from this sender comes from: the one with this address and port, else the
    // first with this address (a peer behind a router may send from another port); kNone: from no
    // peer, the datagram is not taken.
    std::size_t from(const Endpoint& sender) const;

    // A frame went (or was to go) to the peer; a datagram came from it.
    void noteSent(std::size_t peer, Millis now);
    void noteHeard(std::size_t peer, Millis now);

    // Looks up again the peers whose look-up is due (see above).
    std::vector<LookupReport> refresh(Millis now);
    // When refresh has something to do next; -1: nothing until a frame goes unanswered.
    Millis nextRefresh() const;

    const std::vector<Peer>& peers() const { return peers_; }

private:
    Millis dueAt(const Peer& p) const;
    LookupReport lookUp(std::size_t peer, Millis now);

    std::vector<Peer> peers_;
    Resolver resolve_;
    PeerTiming timing_;
};

// The next hop of a frame: the first digipeater not yet repeated, else the destination. False for
// an address field that cannot be read (too short, no last address within ten, a bad callsign).
bool nextHop(const std::uint8_t* frame, std::size_t count, ax25link::Address& hop);

} // namespace axudp
