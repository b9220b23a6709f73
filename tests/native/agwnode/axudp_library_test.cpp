// The node library over AXUDP on loopback: two nodes, each with its engine, linked to each
// other over IPv4 and over IPv6; and one node against a peer the test plays datagram by
// datagram (drops, strangers of either IP version, a peer's address that changes).
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "agwnode/agw_node.h"
#include "agwnode/axudp_link.h"
#include "axudp/axudp_datagram.h"
#include "framework/ip_text.h"
#include "platform/udp_sockets.h"
#include "tests/native/agwnode/agw_fixture.h"
#include "tests/native/agwnode/udp_peer.h"
#include "tests/native/ax25/ax25_test_frames.h"

namespace agwtest {
namespace {

// A frame from one station to another, direct: the address field and the control byte.
Bytes frameTo(const std::string& to, const std::string& from, std::uint8_t control, bool command = true) {
    Bytes f;
    for (auto a : {ax25test::address(to, 0, command, false), ax25test::address(from, 0, !command, true)})
        f.insert(f.end(), a.begin(), a.end());
    f.push_back(control);
    return f;
}
constexpr std::uint8_t kSabm = 0x3F, kSabme = 0x7F, kUa = 0x73, kDisc = 0x53;

// A node and its AXUDP engine, as the library makes them, with the host's window.
class Station {
public:
    Station(const std::string& call, std::uint16_t listen, std::vector<axudp::PeerSetting> peers,
            axudp::Resolver resolve = {}, axudp::PeerTiming timing = {}, ax25link::Millis t1 = 0,
            const std::string& listenAddress = "127.0.0.1") {
        call_ = call;
        agw::NodeSettings s;
        s.engineKind = agw::EngineKind::Axudp;
        s.callsigns = {call};
        s.logFile = "";
        s.axudp.listenAddress = listenAddress;
        s.axudp.listenPort = listen;
        s.axudp.peers = std::move(peers);
        s.link.t1 = t1;
        node_ = std::make_unique<agw::AgwNode>(s, log_,
                                               agw::NodeHooks{[](void* w, std::int32_t stream, std::uint32_t bits) {
                                                                  static_cast<RecordingWindow*>(w)->posted(
                                                                      0, static_cast<std::uintptr_t>(stream), bits);
                                                              },
                                                              [this](std::size_t) { link_->wake(); }},
                                               [] { return agw::Clock::now(); });
        link_ = std::make_unique<agw::AxudpLink>(agw::EngineSide(*node_, 0), s, log_, std::move(resolve), timing);
    }
    ~Station() { stop(); }
    void stop() { link_->stop(false); }

    std::int32_t open() {
        const std::int32_t s = node_->findFreeStream();
        node_->setAppl(s, 2, 1);
        node_->setHandle(s, &window);
        link_->start();
        link_->wake();
        return s;
    }
    // A stream at the node's command level, which links out with C.
    std::int32_t commandLevel() {
        const std::int32_t s = open();
        node_->sessionControl(s, 1);
        EXPECT_TRUE(window.waitPost(s, agw::kBitState));
        EXPECT_EQ(state(s), std::make_pair(1, 1));
        return s;
    }
    std::pair<std::int32_t, std::int32_t> state(std::int32_t s) {
        std::int32_t st = -1, ch = -1;
        node_->sessionState(s, &st, &ch);
        return {st, ch};
    }
    std::string callsign(std::int32_t s) {
        char buffer[20];
        node_->getCallsign(s, buffer);
        return buffer;
    }
    void write(std::int32_t s, const std::string& data) {
        node_->sendMsg(s, reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::int32_t>(data.size()));
    }
    // Fetches what waits into got; true once got holds at least `want` bytes.
    bool fetchUntil(std::int32_t s, std::string& got, std::size_t want, int timeoutMs = 20000) {
        return eventually(
            [&] {
                for (;;) {
                    std::uint8_t buffer[300];
                    std::int32_t length = 0, count = 0;
                    node_->getMsg(s, buffer, &length, &count);
                    if (length <= 0) break;
                    got.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(length));
                }
                return got.size() >= want;
            },
            timeoutMs);
    }
    bool logHas(const std::string& part) {
        for (const std::string& l : log_.recent())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    agw::AgwNode& node() { return *node_; }
    // Waits until the engine's port is open and the node knows it (a C command before that is
    // refused): the node registers its calls with the engine then.
    bool waitOpen() {
        return eventually([&] { return logHas(" open, peers ") && logHas("registered " + call_ + " on"); });
    }
    std::string logText() {
        std::string t;
        for (const std::string& l : log_.recent()) t += l + "\n";
        return t;
    }
    void sendRaw(const Bytes& frame) { node_->sendRaw(1, frame.data(), static_cast<std::int32_t>(frame.size())); }

    RecordingWindow window;

private:
    std::string call_;
    agw::NodeLog log_;
    std::unique_ptr<agw::AgwNode> node_;
    std::unique_ptr<agw::AxudpLink> link_;
};

axudp::PeerSetting peer(const std::string& call, const std::string& host, std::uint16_t port) {
    axudp::PeerSetting p;
    EXPECT_TRUE(ax25link::parseAddress(call, p.call));
    p.everySsid = call.find('-') == std::string::npos; // as the settings read a bare call
    p.host = host;
    p.port = port;
    return p;
}

// count bytes, every value in turn from offset.
std::string everyValue(std::size_t count, int offset) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += static_cast<char>((i + static_cast<std::size_t>(offset)) & 0xFF);
    return out;
}

// A's stream sa is linked with B's sb: count bytes of every value go each way and arrive as
// sent; then B's host ends the link, A's stream hears it and is back at its command level, and
// neither side dropped a datagram.
void carryBothWaysThenBEnds(Station& a, std::int32_t sa, Station& b, std::int32_t sb, std::size_t count) {
    const std::string toB = everyValue(count, 0), toA = everyValue(count, 77);
    a.write(sa, toB);
    b.write(sb, toA);
    std::string atA, atB;
    ASSERT_TRUE(b.fetchUntil(sb, atB, toB.size())) << atB.size() << " bytes";
    ASSERT_TRUE(a.fetchUntil(sa, atA, toA.size())) << atA.size() << " bytes";
    EXPECT_EQ(atB, toB);
    EXPECT_EQ(atA, toA);

    b.node().sessionControl(sb, 2);
    atA.clear();
    ASSERT_TRUE(a.fetchUntil(sa, atA, 35));
    EXPECT_EQ(atA, "*** DISCONNECTED From Station N0BBB\r");
    EXPECT_FALSE(a.logHas("dropped"));
    EXPECT_FALSE(b.logHas("dropped"));
}

TEST(AxudpLibrary, TwoNodesLinkCarryEveryByteBothWaysAndSeeTheFarEndLeave) {
    const std::uint16_t portA = freeUdpPort(), portB = freeUdpPort();
    Station a("N0AAA", portA, {peer("N0BBB", "127.0.0.1", portB)});
    Station b("N0BBB", portB, {peer("N0AAA", "127.0.0.1", portA)});
    const std::int32_t sb = b.open();
    const std::int32_t sa = a.commandLevel();
    ASSERT_TRUE(a.waitOpen()) << a.logText();

    a.write(sa, "C N0BBB\r");
    std::string atA;
    ASSERT_TRUE(a.fetchUntil(sa, atA, 33));
    EXPECT_EQ(atA, "*** CONNECTED With Station N0BBB\r");
    ASSERT_TRUE(b.window.waitPost(sb, agw::kBitState));
    EXPECT_EQ(b.state(sb), std::make_pair(1, 1));
    EXPECT_EQ(b.callsign(sb), "N0AAA");

    carryBothWaysThenBEnds(a, sa, b, sb, 10000);
}

// Over IPv6 on ::1: A listens on both versions and reaches B by a name that has an IPv6
// address, B listens on ::1 alone and has A as an IPv6 literal.
TEST(AxudpLibrary, TwoNodesLinkOverIpv6) {
    const std::uint16_t portA = freeUdpPort(), portB = freeUdpPort();
    axudp::Resolver byName = [](const std::string& host) {
        plat::IpAddress a{};
        if (host != "b.example" || !kiv::parseAddress("::1", a)) return std::vector<axudp::Address>{};
        axudp::Address out;
        std::copy(a.bytes, a.bytes + 16, out.bytes);
        return std::vector<axudp::Address>{out};
    };
    Station a("N0AAA", portA, {peer("N0BBB", "b.example", portB)}, byName, {}, 0, "");
    Station b("N0BBB", portB, {peer("N0AAA", "::1", portA)}, {}, {}, 0, "::1");
    const std::int32_t sb = b.open();
    const std::int32_t sa = a.commandLevel();
    ASSERT_TRUE(a.waitOpen()) << a.logText();
    EXPECT_TRUE(a.logHas("AXUDP on UDP " + std::to_string(portA) + " open")) << a.logText();
    EXPECT_TRUE(a.logHas("peer N0BBB (b.example) at [::1]:" + std::to_string(portB))) << a.logText();
    EXPECT_TRUE(
        b.logHas("AXUDP on UDP [::1]:" + std::to_string(portB) + " open, peers N0AAA [::1]:" + std::to_string(portA)))
        << b.logText();

    a.write(sa, "C N0BBB\r");
    std::string atA;
    ASSERT_TRUE(a.fetchUntil(sa, atA, 33));
    EXPECT_EQ(atA, "*** CONNECTED With Station N0BBB\r");
    ASSERT_TRUE(b.window.waitPost(sb, agw::kBitState));
    carryBothWaysThenBEnds(a, sa, b, sb, 2000);
}

// A port on both versions takes an IPv4 peer's datagrams, also a peer written in its mapped
// form, and drops a stranger's on IPv6; a port on IPv4 alone says why an IPv6 peer is not reached.
TEST(AxudpLibrary, OnBothVersionsOnlyPeersAreTaken) {
    UdpSocket far;             // N0BBB, reached over IPv4
    UdpSocket stranger("::1"); // an IPv6 address no peer has
    const std::uint16_t port = freeUdpPort();
    Station a("N0AAA", port, {peer("N0BBB", "::ffff:127.0.0.1", far.port())}, {}, {}, 0, "");
    a.open();
    ASSERT_TRUE(a.waitOpen()) << a.logText();

    const Bytes sabm = frameTo("N0AAA", "N0BBB", kSabm);
    stranger.sendFrame(sabm, port);
    // The first drop is logged at once.
    EXPECT_TRUE(eventually(
        [&] {
            return a.logHas("dropped 1 from no peer (the latest from [::1]:" + std::to_string(stranger.port()) + ")");
        },
        10000))
        << a.logText();
    far.sendFrame(sabm, port);
    EXPECT_EQ(far.receiveFrame(), frameTo("N0BBB", "N0AAA", kUa, false)) << a.logText();
    EXPECT_FALSE(stranger.anyWaiting());

    Station v4("N0CCC", freeUdpPort(), {peer("N0BBB", "::1", far.port())}, {}, {}, 0, "127.0.0.1");
    v4.open();
    ASSERT_TRUE(v4.waitOpen()) << v4.logText();
    EXPECT_TRUE(v4.logHas("peer N0BBB (::1) has no address of the IP version the listen socket takes")) << v4.logText();
}

TEST(AxudpLibrary, TakesDatagramsOnlyFromPeersAndSumsUpWhatItDrops) {
    UdpSocket far;                   // N0BBB at a configured peer's address
    UdpSocket stranger("127.0.0.2"); // an address no peer has
    const std::uint16_t port = freeUdpPort();
    Station a("N0AAA", port, {peer("N0BBB", "127.0.0.1", far.port())});
    a.open();
    ASSERT_TRUE(a.waitOpen()) << a.logText();

    const Bytes sabm = frameTo("N0AAA", "N0BBB", kSabm);
    Bytes datagram;
    ASSERT_TRUE(axudp::encodeDatagram(sabm.data(), sabm.size(), datagram));
    Bytes badFcs = datagram;
    badFcs.back() ^= 0x01;
    Bytes oversized = sabm;
    oversized.push_back(0xF0);
    oversized.resize(axudp::kDefaultMaxFrame + 1, 'x');
    const std::uint16_t fcs = axudp::frameCheck(oversized.data(), oversized.size());
    oversized.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
    oversized.push_back(static_cast<std::uint8_t>(fcs >> 8));

    stranger.send(datagram, port); // a good SABM, from the wrong address
    far.send(badFcs, port);
    far.send(oversized, port);
    far.send(Bytes(datagram.begin(), datagram.begin() + 10), port); // too short
    // A frame the node sends to a station that no peer serves (there is no default).
    a.sendRaw(frameTo("N0ZZZ", "N0AAA", 0x03, true));

    // The good SABM from the peer is the first frame answered: nothing before it was taken.
    far.send(datagram, port);
    Bytes answer = far.receiveFrame();
    EXPECT_EQ(answer, frameTo("N0BBB", "N0AAA", kUa, false));
    far.sendFrame(frameTo("N0AAA", "N0BBB", kDisc), port);
    EXPECT_EQ(far.receiveFrame(), frameTo("N0BBB", "N0AAA", kUa, false));
    EXPECT_FALSE(stranger.anyWaiting());

    a.stop(); // what is not logged yet is summed up at the close
    for (const char* reason : {"with a bad FCS", "oversized", "too short",
                               "from no peer (the latest from 127.0.0.2:", "for no peer", "(5 in all)"})
        EXPECT_TRUE(a.logHas(reason)) << reason;
}

TEST(AxudpLibrary, APeerThatStopsAnsweringIsLookedUpAgainAndReachedAtItsNewAddress) {
    // The name points first where no one is; then the station moves, on IPv4 or over to IPv6
    // (the port then listens on both).
    const struct {
        const char* listen;
        const char* farAddress;
        const char* logged;
    } moves[] = {{"127.0.0.1", "127.0.0.1", "127.0.0.1:"}, {"", "::1", "[::1]:"}};
    for (const auto& m : moves) {
        SCOPED_TRACE(m.farAddress);
        UdpSocket far(m.farAddress);
        std::mutex lock;
        axudp::Address address = axudp::ipv4Address(ip("127.0.0.3"));
        int lookups = 0;
        axudp::Resolver resolve = [&](const std::string& host) {
            std::lock_guard<std::mutex> g(lock);
            if (host != "far.example") return std::vector<axudp::Address>{};
            ++lookups;
            return std::vector<axudp::Address>{address};
        };
        const std::uint16_t port = freeUdpPort();
        Station a("N0AAA", port, {peer("N0BBB", "far.example", far.port())}, resolve, axudp::PeerTiming{200, 300}, 400,
                  m.listen);
        const std::int32_t s = a.commandLevel();
        ASSERT_TRUE(a.waitOpen()) << a.logText();
        {
            std::lock_guard<std::mutex> g(lock);
            ASSERT_EQ(lookups, 1);
            plat::IpAddress moved{};
            ASSERT_TRUE(kiv::parseAddress(m.farAddress, moved));
            std::copy(moved.bytes, moved.bytes + 16, address.bytes); // the station's address changes
        }
        a.write(s, "C N0BBB\r");

        // The first SABME went to the old address; unanswered, the name is looked up again and a
        // SABME sent again reaches the new one.
        Bytes f = far.receiveFrame(10000);
        ASSERT_EQ(f, frameTo("N0BBB", "N0AAA", kSabme)) << a.logText();
        EXPECT_TRUE(a.logHas("peer N0BBB (far.example) at " + std::string(m.logged) + std::to_string(far.port())))
            << a.logText();
        far.sendFrame(frameTo("N0AAA", "N0BBB", kUa, false), port);
        std::string got;
        ASSERT_TRUE(a.fetchUntil(s, got, 33));
        EXPECT_EQ(got, "*** CONNECTED With Station N0BBB\r");
    }
}

TEST(AxudpLibrary, AFloodIsReadAtMostSixtyFourDatagramsAPass) {
    // The look-up at the start runs on the engine's thread with the port already bound: held
    // there, it lets the flood fill the socket's queue before the first pass reads any of it.
    std::mutex m;
    std::condition_variable cv;
    bool bound = false, released = false;
    axudp::Resolver resolve = [&](const std::string&) {
        std::unique_lock<std::mutex> g(m);
        if (!bound) {
            bound = true;
            cv.notify_all();
            cv.wait_for(g, std::chrono::seconds(20), [&] { return released; });
        }
        return std::vector<axudp::Address>{axudp::ipv4Address(ip("127.0.0.1"))};
    };
    UdpSocket far;
    const std::uint16_t port = freeUdpPort();
    Station a("N0AAA", port, {peer("N0BBB", "far.example", far.port())}, resolve);
    a.open();
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return bound; }));
    }
    const Bytes sabm = frameTo("N0AAA", "N0BBB", kSabm);
    Bytes badFcs;
    ASSERT_TRUE(axudp::encodeDatagram(sabm.data(), sabm.size(), badFcs));
    badFcs.back() ^= 0x01;
    for (int i = 0; i < 80; ++i) far.send(badFcs, port);
    far.sendFrame(sabm, port);
    {
        std::lock_guard<std::mutex> g(m);
        released = true;
    }
    cv.notify_all();

    // The first pass's line counts what that pass read; the rest is read in the passes after
    // it, and the SABM behind the flood is answered.
    EXPECT_EQ(far.receiveFrame(), frameTo("N0BBB", "N0AAA", kUa, false)) << a.logText();
    EXPECT_TRUE(a.logHas("dropped 64 with a bad FCS (64 in all)")) << a.logText();
    a.stop();
    EXPECT_TRUE(a.logHas("dropped 16 with a bad FCS (80 in all)")) << a.logText();
}

} // namespace
} // namespace agwtest
