// The AXUDP peer table: which peer a frame goes to, which datagrams are taken, and when a peer's
// host name is looked up again. The resolver is a map the test changes; the clock is a number.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "axudp/axudp_peers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using axudp::PeerTable;

// An address field (destination, source, digipeaters; "*" after a digipeater: it has repeated
// the frame) and a UI control byte and PID.
Bytes frame(const std::vector<std::string>& calls) {
    Bytes f;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        std::string text = calls[i];
        const bool repeated = !text.empty() && text.back() == '*';
        if (repeated) text.pop_back();
        ax25link::Address a;
        EXPECT_TRUE(ax25link::parseAddress(text, a)) << text;
        std::uint8_t field[7];
        ax25link::encodeAddress(a, i == 0 || repeated, i + 1 == calls.size(), field);
        f.insert(f.end(), field, field + 7);
    }
    f.push_back(0x03);
    f.push_back(0xF0);
    return f;
}

axudp::PeerSetting peer(const std::string& name, const std::string& host, std::uint16_t port) {
    axudp::PeerSetting s;
    s.host = host;
    s.port = port;
    if (name == "default") {
        s.isDefault = true;
    } else {
        EXPECT_TRUE(ax25link::parseAddress(name, s.call)) << name;
        s.everySsid = name.find('-') == std::string::npos;
    }
    return s;
}

// An IPv4 address, mapped, from the last byte of 127.0.0.x (0: 127.0.0.0).
axudp::Address v4(std::uint8_t last) { return axudp::ipv4Address(0x0000007Fu | std::uint32_t{last} << 24); }
// An IPv6 address 2001:db8::x.
axudp::Address v6(std::uint8_t last) {
    axudp::Address a;
    a.bytes[0] = 0x20, a.bytes[1] = 0x01, a.bytes[2] = 0x0d, a.bytes[3] = 0xb8, a.bytes[15] = last;
    return a;
}
axudp::Endpoint at(const axudp::Address& a, std::uint16_t port) { return axudp::Endpoint{a, port}; }

// Host names and their addresses, changed by the test; every look-up is counted.
struct Names {
    std::map<std::string, std::vector<axudp::Address>> addresses;
    std::vector<std::string> asked;
    axudp::Resolver resolver() {
        return [this](const std::string& host) {
            asked.push_back(host);
            auto it = addresses.find(host);
            return it == addresses.end() ? std::vector<axudp::Address>{} : it->second;
        };
    }
};

TEST(AxudpPeers, AFrameGoesToThePeerOfItsNextHop) {
    Names names{{{"gate", {v4(1)}}, {"bbs", {v4(2)}}, {"bbs7", {v4(3)}}, {"rest", {v4(4)}}}, {}};
    PeerTable table({peer("N0BBB", "bbs", 93), peer("N0GAT", "gate", 93), peer("N0BBB-7", "bbs7", 93),
                     peer("default", "rest", 93)},
                    names.resolver());
    table.start(0);
    const struct {
        std::vector<std::string> calls;
        const char* peer; // nullptr: for no one
    } cases[] = {
        {{"N0BBB", "N0MBX"}, "N0BBB"},
        {{"N0BBB-3", "N0MBX"}, "N0BBB"},                    // every SSID of a bare call
        {{"N0BBB-7", "N0MBX"}, "N0BBB-7"},                  // its own SSID first, whatever the order
        {{"N0BBB", "N0MBX", "N0GAT"}, "N0GAT"},             // the digipeater still to repeat it
        {{"N0BBB", "N0MBX", "N0GAT*"}, "N0BBB"},            // repeated: on to the destination
        {{"N0XYZ", "N0MBX", "N0GAT*", "N0BBB-7"}, "N0BBB-7"}, // the first not yet repeated
        {{"N0XYZ", "N0MBX"}, "default"},
    };
    for (const auto& c : cases) {
        const Bytes f = frame(c.calls);
        const std::size_t i = table.route(f.data(), f.size());
        ASSERT_NE(PeerTable::kNone, i) << c.calls[0];
        EXPECT_EQ(c.peer, table.peers()[i].setting.name()) << c.calls[0];
    }

    PeerTable noDefault({peer("N0GAT", "gate", 93)}, names.resolver());
    const Bytes stranger = frame({"N0XYZ", "N0MBX"});
    EXPECT_EQ(PeerTable::kNone, noDefault.route(stranger.data(), stranger.size())) << "a frame for no one";
    Bytes unreadable = frame({"N0GAT", "N0MBX"});
    unreadable[13] &= 0xFE; // no last address: the field runs into the control byte
    EXPECT_EQ(PeerTable::kNone, table.route(unreadable.data(), unreadable.size()));
    EXPECT_EQ(PeerTable::kNone, table.route(unreadable.data(), 10)) << "shorter than two addresses";
    Bytes one = frame({"N0GAT", "N0MBX"});
    one.resize(7);
    one[6] |= 0x01;
    EXPECT_EQ(PeerTable::kNone, table.route(one.data(), one.size())) << "a destination without a source";
}

TEST(AxudpPeers, DatagramsAreTakenOnlyFromAPeersAddress) {
    Names names{{{"gate", {v4(1)}}, {"home", {v4(2)}}, {"dual", {v6(7), v4(9)}}}, {}};
    PeerTable table({peer("N0GAT", "gate", 93), peer("N0BBB", "gate", 94), peer("N0HOM", "home", 93),
                     peer("N0OFF", "unknown.example", 93), peer("N0DUA", "dual", 93)},
                    names.resolver());
    table.start(0);
    EXPECT_EQ(1u, table.from(at(v4(1), 94))) << "address and port";
    EXPECT_EQ(0u, table.from(at(v4(1), 93)));
    EXPECT_EQ(2u, table.from(at(v4(2), 40000))) << "the peer's address from another port (a router's)";
    EXPECT_EQ(PeerTable::kNone, table.from(at(v4(3), 93))) << "no peer there";
    EXPECT_EQ(PeerTable::kNone, table.from(at(axudp::Address{}, 93))) << "a peer without an address matches nothing";
    EXPECT_EQ(4u, table.from(at(v6(7), 93))) << "a name's IPv6 address";
    EXPECT_EQ(4u, table.from(at(v4(9), 93))) << "and its IPv4 one";
    EXPECT_EQ(PeerTable::kNone, table.from(at(v6(8), 93))) << "another IPv6 address";
    EXPECT_EQ(v4(9), table.peers()[4].endpoint().address) << "frames go to a name's IPv4 address first";

    // An IPv4 peer's datagram as a dual-stack socket reports it (::ffff:127.0.0.1) is the peer's;
    // the other ways of putting IPv4 into IPv6 are other addresses.
    const struct {
        std::vector<std::uint8_t> bytes;
        bool taken;
        const char* what;
    } senders[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}, true, "::ffff:127.0.0.1, mapped"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1}, false, "::127.0.0.1, compatible"},
        {{0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1}, false, "64:ff9b::127.0.0.1, translated"},
    };
    for (const auto& c : senders) {
        axudp::Address a;
        std::copy(c.bytes.begin(), c.bytes.end(), a.bytes);
        EXPECT_EQ(c.taken, table.from(at(a, 93)) == 0u) << c.what;
        EXPECT_EQ(c.taken, axudp::isIpv4(a)) << c.what;
    }
}

TEST(AxudpPeers, ANameIsLookedUpAgainWhenItsPeerStopsAnswering) {
    Names names{{{"home.example", {v4(10)}}}, {}};
    axudp::PeerTiming timing;
    timing.answerWithin = 1000;
    timing.lookupInterval = 5000;
    PeerTable table({peer("N0HOM", "home.example", 93), peer("N0NEW", "new.example", 93)}, names.resolver(), timing);

    const std::vector<axudp::LookupReport> first = table.start(0);
    ASSERT_EQ(2u, first.size());
    EXPECT_TRUE(first[0].found && first[0].changed);
    EXPECT_FALSE(first[1].found);
    EXPECT_EQ(-1, table.nextRefresh()) << "nothing to do while nothing is waited for";

    // Frames to N0HOM answered: no look-up.
    table.noteSent(0, 6000);
    table.noteHeard(0, 6500);
    EXPECT_TRUE(table.refresh(20000).empty());

    // Unanswered: looked up once the silence has lasted, not before.
    names.asked.clear();
    names.addresses["home.example"] = {v4(11)};
    table.noteSent(0, 30000);
    table.noteSent(0, 30500); // the silence counts from the first unanswered frame
    EXPECT_EQ(31000, table.nextRefresh());
    EXPECT_TRUE(table.refresh(30999).empty());
    std::vector<axudp::LookupReport> again = table.refresh(31000);
    ASSERT_EQ(1u, again.size());
    EXPECT_TRUE(again[0].changed);
    EXPECT_EQ(v4(11), table.peers()[0].endpoint().address);
    EXPECT_EQ(0u, table.from(at(v4(11), 93)));
    EXPECT_EQ(PeerTable::kNone, table.from(at(v4(10), 93))) << "the old address is no peer's now";

    // Still silent: not looked up more often than the interval; a failed look-up keeps the address.
    EXPECT_EQ(36000, table.nextRefresh());
    EXPECT_TRUE(table.refresh(35999).empty());
    names.addresses.erase("home.example");
    again = table.refresh(36000);
    ASSERT_EQ(1u, again.size());
    EXPECT_FALSE(again[0].found);
    EXPECT_EQ(v4(11), table.peers()[0].endpoint().address);
    EXPECT_EQ(0u, table.from(at(v4(11), 93)));
    EXPECT_EQ((std::vector<std::string>{"home.example", "home.example"}), names.asked);

    // A peer never found: looked up as soon as a frame waits for it, within the interval's limit.
    table.noteHeard(0, 36000);
    names.addresses["new.example"] = {v4(20)};
    table.noteSent(1, 36100);
    EXPECT_EQ(36100, table.nextRefresh()) << "its first look-up at the start was long enough ago";
    again = table.refresh(36100);
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ(1u, again[0].peer);
    EXPECT_TRUE(again[0].found);
    EXPECT_EQ(1u, table.from(at(v4(20), 93)));

    // A name with addresses of both versions: a change of either is a change, and the other one
    // is still taken.
    names.addresses["new.example"] = {v6(1), v4(20)};
    table.noteSent(1, 50000);
    again = table.refresh(55000);
    ASSERT_EQ(1u, again.size());
    EXPECT_TRUE(again[0].changed) << "an IPv6 address added";
    names.addresses["new.example"] = {v6(2), v4(20)};
    table.noteSent(1, 60000);
    again = table.refresh(65000);
    ASSERT_EQ(1u, again.size());
    EXPECT_TRUE(again[0].changed) << "the IPv6 address changed";
    EXPECT_EQ(v4(20), table.peers()[1].endpoint().address);
    EXPECT_EQ(1u, table.from(at(v4(20), 93)));
    EXPECT_EQ(PeerTable::kNone, table.from(at(v6(1), 93)));
    names.addresses["new.example"] = {v6(2), v4(21)};
    table.noteSent(1, 70000);
    again = table.refresh(75000);
    ASSERT_EQ(1u, again.size());
    EXPECT_TRUE(again[0].changed) << "the IPv4 address changed";
    EXPECT_EQ(1u, table.from(at(v4(21), 93)));
    EXPECT_EQ(PeerTable::kNone, table.from(at(v4(20), 93)));
    table.noteSent(1, 80000);
    again = table.refresh(85000);
    ASSERT_EQ(1u, again.size());
    EXPECT_TRUE(again[0].found && !again[0].changed) << "the same addresses again";
    names.addresses["new.example"] = {v6(2)};
    table.noteSent(1, 90000);
    again = table.refresh(95000);
    ASSERT_EQ(1u, again.size());
    EXPECT_TRUE(again[0].changed);
    EXPECT_EQ(v6(2), table.peers()[1].endpoint().address) << "a name with IPv6 alone is reached there";
}

} // namespace
