// The engine of kind axudp: AX.25 frames in UDP datagrams to and from internet peers, our link
// layer on top. Its thread binds the listen port while the node needs it (again with a growing
// pause when the bind fails), on IPv6 and IPv4 unless the listen address names one, looks the
// peers' names up at the start and again when a peer stops answering, takes datagrams only from
// a peer's address, and runs the KISS engine (kiss_engine.h) on port 0 as the KISS TNC's thread
// does: the node cannot tell the two apart. What it drops is counted and summed up in the log.
#pragma once
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "agwnode/agw_node.h"
#include "agwnode/engine_connection.h"
#include "agwnode/kiss_engine.h"
#include "agwnode/node_exchange.h"
#include "axudp/axudp_datagram.h"
#include "axudp/axudp_peers.h"
#include "platform/udp_sockets.h"

namespace agw {

// The link layer's settings for an internet path: no air time and no key-up, both ends send at
// once, and T1 from the round trips measured (a first guess of 3 s until then, unless set).
ax25link::LinkSettings internetPathLink(ax25link::LinkSettings link);

// What the AXUDP engine dropped, by reason.
struct AxudpDrops {
    axudp::Counters datagrams;    // datagrams from peers: frames taken, too short, oversized, bad FCS
    std::uint64_t strangers = 0;  // datagrams from an address no peer has
    std::uint64_t forNoOne = 0;   // frames to send with no peer for their next hop (or not on port 0)
    std::uint64_t noAddress = 0;  // frames for a peer whose name is not known yet
    std::uint64_t sendFailed = 0; // datagrams the system did not take

    std::uint64_t dropped() const { return datagrams.dropped() + strangers + forNoOne + noAddress + sendFailed; }
};

class AxudpLink : public EngineConnection {
public:
    // resolve and timing: how the peers' names are looked up and how soon again (tests give
    // their own); by default a dotted number, else the system's name look-up.
    AxudpLink(EngineSide node, const NodeSettings& settings, NodeLog& log, axudp::Resolver resolve = {},
              axudp::PeerTiming timing = axudp::PeerTiming{});
    ~AxudpLink() override;
    // The listen port and the peers are those of the library's load.
    void reconfigure(const NodeSettings&) override {}

    // At most this many datagrams are read in one pass: a peer's flood leaves the node, the
    // outbox and the timers their turn.
    static constexpr int kDatagramsPerPass = 64;

private:
    struct Outgoing {
        plat::UdpEndpoint to;
        std::vector<std::uint8_t> datagram;
    };
    void open() override;
    void onOpened() override;
    void closeTransport() override;
    void linksGone() override { engine_.tncDown(); }
    plat::Socket transportSocket() const override { return socket_; }
    bool hasOutput() const override { return !waiting_.empty(); }
    bool readSome() override { return readSome(millisOf(Clock::now())); }
    bool writeSome() override { return sendWaiting(); }
    void exchange(Clock::time_point now) override { exchange(millisOf(now)); }
    void timers(Clock::time_point now) override;
    std::int64_t nextDeadline() override;
    void afterPass(Clock::time_point) override { logDrops(false); }
    std::string openFailedLine(const std::string& why) const override;
    std::string idleCloseLine() const override { return where() + " closed: no stream left"; }
    // The socket of the listen address (empty: both IP versions where the system can), the address
    // to bind it to; kNoSocket with why. Sets family_ and bothFamilies_.
    plat::Socket makeSocket(const std::string& address, plat::IpAddress& bindTo, std::string& why);
    // The addresses of a host's look-up that the socket can send to; a host whose addresses are all
    // of the other IP version is noted for the log.
    std::vector<axudp::Address> reachable(const std::string& host, std::vector<axudp::Address> addresses);
    bool readSome(ax25link::Millis now);
    void take(const plat::UdpEndpoint& from, int count, bool truncated, ax25link::Millis now);
    void exchange(ax25link::Millis now);
    void sendFrame(const ax25link::Transmission& t, ax25link::Millis now);
    bool sendWaiting();
    void refreshPeers(ax25link::Millis now, bool atStart);
    void logDrops(bool force);
    std::string where() const;

    const NodeSettings settings_; // its own copy: the library's may change while the thread runs
    KissEngine engine_;
    NodeExchange exchange_;
    axudp::PeerTable peers_;

    // the thread's own while it runs
    plat::Socket socket_ = plat::kNoSocket;
    plat::IpFamily family_ = plat::IpFamily::V6; // of socket_
    bool bothFamilies_ = true;                   // socket_ takes IPv4 datagrams too
    bool ipv4OnlyLogged_ = false;
    std::set<std::string> otherFamilyOnly_; // hosts found with no address socket_ can reach
    std::vector<std::uint8_t> buffer_; // one byte more than the longest datagram taken
    std::deque<Outgoing> waiting_;     // datagrams the socket had no room for, in order
    std::size_t waitingBytes_ = 0;
    AxudpDrops drops_;
    std::uint64_t droppedLogged_ = 0;
    AxudpDrops dropsLogged_;
    Clock::time_point dropsLoggedAt_;
    plat::UdpEndpoint lastStranger_;
};

} // namespace agw
