// One node library over two engines at once, as zel32.ini lays them out: a scripted KISS TNC
// (engine tnc, node port 1 on its port 0) and a scripted AGW engine (engine agw, node port 2 on
// its port 1, node port 3 on its port 0), or the TNC beside an AXUDP partner the test plays.
// The host sees node ports only.
#include <algorithm>
#include <map>

#include "agwnode/command_level.h"
#include "kiss/kiss_encode.h"
#include "tests/native/agwnode/agw_fixture.h"
#include "tests/native/agwnode/udp_peer.h"
#include "tests/native/ax25/ax25_test_frames.h"

namespace agwtest {
namespace {

// A station's frame to `to` as the TNC hands it over on its port 0.
std::vector<std::uint8_t> fromStation(std::uint8_t control, bool command, const std::string& info = "",
                                      const std::string& station = "N0BBB", const std::string& to = "N0AAA") {
    auto field = [](const std::string& call, bool bit, bool last) { // "N0AAA-7": its SSID
        const auto dash = call.find('-');
        return ax25test::address(call.substr(0, dash), dash == std::string::npos ? 0 : std::stoi(call.substr(dash + 1)),
                                 bit, last);
    };
    std::vector<std::uint8_t> f;
    for (auto a : {field(to, command, false), field(station, !command, true)}) f.insert(f.end(), a.begin(), a.end());
    f.push_back(control);
    if (!info.empty() || (control & 0x01) == 0) f.push_back(0xF0);
    f.insert(f.end(), info.begin(), info.end());
    std::vector<std::uint8_t> out;
    kiss::encodeData(0, f.data(), f.size(), out);
    return out;
}

// A UI frame N0BBB > CQ with the text, as an AGW engine's raw monitor frame (port 0 byte first).
Frame monitored(int port, const std::string& info) {
    Frame k = frame('K', port, "N0BBB", "CQ");
    k.data.push_back(0);
    for (auto a : {ax25test::address("CQ", 0, true, false), ax25test::address("N0BBB", 0, false, true)})
        k.data.insert(k.data.end(), a.begin(), a.end());
    k.data.push_back(0x03);
    k.data.push_back(0xF0);
    k.data.insert(k.data.end(), info.begin(), info.end());
    return k;
}

class MultiEngineTest : public AgwNodeTest {
protected:
    ScriptedEngine tnc; // engine tnc; the fixture's `engine` is engine agw

    void SetUp() override { tnc.setKiss(true); }

    void makeFrom(const std::string& extra = "") {
        const std::string ini = "[node]\ncallsigns = N0AAA, N0AAA-1\n[log]\nfile =\n"
                                "[ports]\n1 = tnc\n2 = agw 1\n3 = agw 0\n"
                                "[engine tnc]\nkind = kiss-tcp\nhost = 127.0.0.1\nport = " +
                                std::to_string(tnc.port()) +
                                "\n[kiss tnc]\nfullduplex = on\n[link tnc]\nradio_baud = 9600\n"
                                "[engine agw]\nkind = agw\nport = " +
                                std::to_string(engine.port()) + "\n" + extra;
        agw::NodeSettings settings;
        agw::EngineLayout layout;
        std::vector<std::string> problems;
        agw::readLibrarySettings(kiv::parseSettings(ini), settings, layout, problems);
        ASSERT_TRUE(problems.empty()) << problems.front();
        lib.reset(new agw::AgwLibrary(settings, layout, "", "test", problems));
    }
    bool tncHas(std::uint8_t control, std::size_t from = 0) {
        return eventually([&] {
            auto f = tnc.kissFrames();
            for (std::size_t i = from; i < f.size(); ++i)
                if (f[i].command == kiss::Command::Data && f[i].data.size() > 14 && f[i].data[14] == control)
                    return true;
            return false;
        });
    }
    // The information of the I frames the TNC got, in order.
    std::string tncData() {
        std::string out;
        for (const kiss::Frame& f : tnc.kissFrames())
            if (f.command == kiss::Command::Data && f.data.size() > 16 && (f.data[14] & 0x01) == 0)
                out.append(f.data.begin() + 16, f.data.end());
        return out;
    }
    // Both engines reached with two streams open: the TNC's link from N0BBB on the first, the
    // AGW engine's link from N0CCC on its port 1 on the second.
    std::vector<std::int32_t> linksOnBoth() {
        std::vector<std::int32_t> s = open(2);
        EXPECT_TRUE(tnc.waitForClient());
        EXPECT_TRUE(engine.waitForClient());
        tnc.sendBytes(fromStation(0x3F, true)); // SABM
        EXPECT_TRUE(tncHas(0x73));              // UA
        EXPECT_TRUE(window.waitPost(s[0], agw::kBitState));
        EXPECT_EQ(state(s[0]), std::make_pair(1, 1));
        engine.send(frame('C', 1, "N0CCC", "N0AAA", "*** CONNECTED To Station N0CCC\r"));
        EXPECT_TRUE(window.waitPost(s[1], agw::kBitState));
        EXPECT_EQ(state(s[1]), std::make_pair(1, 1));
        EXPECT_EQ(callsign(s[0]), "N0BBB");
        EXPECT_EQ(callsign(s[1]), "N0CCC");
        return s;
    }
};

TEST_F(MultiEngineTest, LinksOnBothEnginesAtOnceAndOneLostWhileTheOtherCarriesOn) {
    makeFrom();
    const std::vector<std::int32_t> s = linksOnBoth();
    ASSERT_FALSE(HasFailure());

    // Data both ways on both links at once.
    tnc.sendBytes(fromStation(0x00, true, "over kiss\r")); // I frame N(S) 0
    engine.send(frame('D', 1, "N0CCC", "N0AAA", "over agw\r", 0xF0));
    EXPECT_EQ(fetchAfterPost(s[0]), "over kiss\r");
    EXPECT_EQ(fetchAfterPost(s[1]), "over agw\r");
    write(s[0], "to bbb\r");
    write(s[1], "to ccc\r");
    EXPECT_TRUE(eventually([&] { return tncData() == "to bbb\r"; })) << tncData();
    ASSERT_TRUE(engine.waitFor([](const Frame& f) { return f.kind == 'D' && f.port == 1 && text(f) == "to ccc\r"; }))
        << "the AGW engine gets its own port number, not the node port";

    // An engine that stops reading fills only its own outbox: the TNC's link is not held up.
    // The system's socket buffer takes some megabytes first: the host writes until its pending
    // count rises, as one that watches it would.
    engine.setReading(false);
    const std::string piece(4096, 'x');
    std::int32_t pending = 0;
    for (int i = 0; i < 4096 && pending <= 100; ++i) {
        write(s[1], piece);
        pending = lib->txCount(s[1]);
    }
    ASSERT_GT(pending, 100);
    write(s[0], "still here\r");
    EXPECT_TRUE(eventually([&] { return tncData() == "to bbb\rstill here\r"; })) << tncData();
    engine.setReading(true);

    // The TNC goes away: its link ends, the AGW engine's carries on.
    tnc.dropClient();
    ASSERT_TRUE(window.waitPost(s[0], agw::kBitState));
    EXPECT_EQ(stateChanges(s[0]), std::vector<std::int32_t>{0});
    EXPECT_TRUE(stateChanges(s[1]).empty());
    engine.clearFrames();
    write(s[1], "after\r");
    ASSERT_TRUE(engine.waitFor([](const Frame& f) { return f.kind == 'D' && f.port == 1 && text(f) == "after\r"; }));
    engine.send(frame('D', 1, "N0CCC", "N0AAA", "agw goes on\r", 0xF0));
    EXPECT_NE(fetchAfterPost(s[1]).find("agw goes on\r"), std::string::npos);
    EXPECT_TRUE(tnc.waitForClient(5000)) << "the TNC is reached again on its own";

    // And the other way round: the AGW engine goes, a new link on the TNC is served.
    tnc.sendBytes(fromStation(0x3F, true)); // SABM again
    ASSERT_TRUE(window.waitPost(s[0], agw::kBitState));
    EXPECT_EQ(state(s[0]), std::make_pair(1, 1));
    engine.stop();
    ASSERT_TRUE(window.waitPost(s[1], agw::kBitState));
    EXPECT_EQ(stateChanges(s[1]), std::vector<std::int32_t>{0});
    EXPECT_TRUE(stateChanges(s[0]).empty());
    write(s[0], "one more\r");
    EXPECT_TRUE(eventually([&] { return tncData().find("one more\r") != std::string::npos; })) << tncData();
}

TEST_F(MultiEngineTest, NodePortsMapToEachEnginesPortsBothWays) {
    makeFrom();
    std::vector<std::int32_t> s = open(1, 2 | 128); // a monitoring stream
    ASSERT_TRUE(tnc.waitForClient());
    ASSERT_TRUE(engine.waitForClient());
    // Registrations go to the AGW engine on each of its ports in [ports].
    ASSERT_TRUE(engine.waitForCount('X', 4));
    std::vector<int> ports;
    for (const Frame& f : engine.framesOf('X')) ports.push_back(f.port);
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<int>{0, 0, 1, 1}));

    // Heard: each frame carries the node port of the engine's port it came on; a frame on an
    // engine port that serves no node port is not shown.
    ASSERT_TRUE(engine.waitForKind('k')) << "monitoring on";
    engine.send(monitored(5, "unmapped"));
    engine.send(monitored(1, "agw one"));
    engine.send(monitored(0, "agw zero"));
    std::vector<std::uint8_t> ui;
    for (auto a : {ax25test::address("CQ", 0, true, false), ax25test::address("N0BBB", 0, false, true)})
        ui.insert(ui.end(), a.begin(), a.end());
    for (std::uint8_t b : {0x03, 0xF0, 0x74, 0x6E, 0x63}) // "tnc"
        ui.push_back(b);
    std::vector<std::uint8_t> kissUi;
    kiss::encodeData(0, ui.data(), ui.size(), kissUi);
    tnc.sendBytes(kissUi);
    std::map<std::string, int> heard; // the frame's text -> its node port
    ASSERT_TRUE(eventually([&] {
        std::uint8_t b[500];
        std::int32_t len = 0, count = 0;
        for (lib->getRaw(s[0], b, &len, &count); len > 0; lib->getRaw(s[0], b, &len, &count))
            heard[std::string(b + 7 + 16, b + len)] = b[4];
        return heard.size() >= 3;
    }));
    EXPECT_EQ(heard, (std::map<std::string, int>{{"agw one", 2}, {"agw zero", 3}, {"tnc", 1}}));

    // Out: UI frames and connects on the node port asked for reach that engine's port.
    ui.back() = '!';
    lib->sendRaw(1, ui.data(), static_cast<std::int32_t>(ui.size()));
    lib->sendRaw(3, ui.data(), static_cast<std::int32_t>(ui.size()));
    EXPECT_TRUE(eventually([&] {
        for (const kiss::Frame& f : tnc.kissFrames())
            if (f.command == kiss::Command::Data && f.port == 0 && f.data == ui) return true;
        return false;
    }));
    EXPECT_TRUE(engine.waitFor([](const Frame& f) { return f.kind == 'K' && f.port == 0; }));
    lib->sessionControl(s[0], 1, 0); // to the node's command level
    ASSERT_TRUE(window.waitPost(s[0], agw::kBitState));
    write(s[0], "C 2 N0DDD\r");
    EXPECT_TRUE(engine.waitFor([](const Frame& f) { return f.kind == 'C' && f.port == 1 && f.to == "N0DDD"; }));
    std::vector<std::int32_t> t = open(1);
    lib->sessionControl(t[0], 1, 0);
    write(t[0], "C 1 N0EEE\r");
    EXPECT_TRUE(tncHas(0x7F)) << "SABME on the TNC, the link layer's first try";
}

TEST_F(MultiEngineTest, CallsignsPerNodePort) {
    // Node port 1 (the TNC) takes N0AAA-7 only; the other ports take [node] callsigns.
    makeFrom("[callsigns]\n1 = N0AAA-7\n");
    std::vector<std::int32_t> s = open(2);
    ASSERT_TRUE(tnc.waitForClient());
    ASSERT_TRUE(engine.waitForClient());
    tnc.sendBytes(fromStation(0x3F, true, "", "N0BBB", "N0AAA")); // not a call of this port
    tnc.sendBytes(fromStation(0x3F, true, "", "N0DDD", "N0AAA-7"));
    EXPECT_TRUE(tncHas(0x73)) << "UA";
    ASSERT_TRUE(window.waitPost(s[0], agw::kBitState));
    EXPECT_EQ(state(s[0]), std::make_pair(1, 1));
    EXPECT_EQ(callsign(s[0]), "N0DDD");
    // The TNC's frames leave in the order they were answered: nothing went to N0BBB before.
    const auto bbb = ax25test::address("N0BBB", 0, false, false);
    for (const kiss::Frame& f : tnc.kissFrames())
        EXPECT_FALSE(f.command == kiss::Command::Data && std::equal(bbb.begin(), bbb.begin() + 6, f.data.begin()));
    // On the AGW engine's ports N0AAA is taken, N0AAA-7 is not.
    engine.send(frame('C', 1, "N0CCC", "N0AAA-7", "*** CONNECTED To Station N0CCC\r"));
    EXPECT_TRUE(engine.waitFor([](const Frame& f) { return f.kind == 'd' && f.to == "N0CCC"; }));
    engine.send(frame('C', 1, "N0CCC", "N0AAA", "*** CONNECTED To Station N0CCC\r"));
    ASSERT_TRUE(window.waitPost(s[1], agw::kBitState));
    EXPECT_EQ(state(s[1]), std::make_pair(1, 1));
    EXPECT_TRUE(engine.framesOf('X').size() >= 2);
    for (const Frame& f : engine.framesOf('X')) EXPECT_NE(f.from, "N0AAA-7");
}

// spare_links counts each engine's links: callers flooding the AGW engine past its bound leave
// the TNC's caller a busy line (UA, then the line and the end) rather than DM.
TEST_F(MultiEngineTest, SpareLinksAreEachEnginesOwn) {
    makeFrom("[node]\nstreams = 1\nspare_links = 1\n");
    const std::vector<std::int32_t> s = open(1);
    ASSERT_TRUE(tnc.waitForClient());
    ASSERT_TRUE(engine.waitForClient());
    for (const char* caller : {"N0C1", "N0C2", "N0C3"}) // a stream, the spare record, beyond
        engine.send(frame('C', 1, caller, "N0AAA", std::string("*** CONNECTED To Station ") + caller + "\r"));
    ASSERT_TRUE(engine.waitFor([](const Frame& f) { return f.kind == 'd' && f.to == "N0C3"; }));
    ASSERT_TRUE(logHas(*lib, "connect from N0C3 to N0AAA ended at once"));
    tnc.sendBytes(fromStation(0x3F, true)); // SABM from N0BBB
    EXPECT_TRUE(tncHas(0x73)) << "UA: the TNC's own bound is not taken";
    EXPECT_TRUE(eventually([&] { return tncData().find(agw::kTextBusy) != std::string::npos; })) << tncData();
}

// A radio and an internet partner from one file: the TNC's link and the AXUDP link are up at
// once, and the TNC's loss leaves the AXUDP link carrying data.
TEST_F(MultiEngineTest, AnAxudpPartnerBesideTheTnc) {
    UdpSocket far;
    const std::uint16_t listen = freeUdpPort();
    agw::NodeSettings settings;
    agw::EngineLayout layout;
    std::vector<std::string> problems;
    agw::readLibrarySettings(kiv::parseSettings("[node]\ncallsigns = N0AAA\n[log]\nfile =\n[ports]\n1 = tnc\n2 = inet\n"
                                                "[engine tnc]\nkind = kiss-tcp\nport = " +
                                                std::to_string(tnc.port()) + "\n[kiss tnc]\nfullduplex = on\n"
                                                "[engine inet]\nkind = axudp\nlisten = 127.0.0.1:" +
                                                std::to_string(listen) + "\n[peers inet]\nN0FAR = 127.0.0.1:" +
                                                std::to_string(far.port()) + "\n"),
                             settings, layout, problems);
    ASSERT_TRUE(problems.empty()) << problems.front();
    lib.reset(new agw::AgwLibrary(settings, layout, "", "test", problems));
    const std::vector<std::int32_t> s = open(2);
    ASSERT_TRUE(tnc.waitForClient());
    tnc.sendBytes(fromStation(0x3F, true)); // SABM from N0BBB over the radio
    ASSERT_TRUE(window.waitPost(s[0], agw::kBitState));
    EXPECT_EQ(state(s[0]), std::make_pair(1, 1));

    // The UDP port opens in the background; one SABM once it is open (a second on the live link
    // would reset it).
    auto toUs = [](std::uint8_t control, const std::string& info = "") {
        Bytes f;
        for (auto a : {ax25test::address("N0AAA", 0, true, false), ax25test::address("N0FAR", 0, false, true)})
            f.insert(f.end(), a.begin(), a.end());
        f.push_back(control);
        if (!info.empty()) f.push_back(0xF0);
        f.insert(f.end(), info.begin(), info.end());
        return f;
    };
    ASSERT_TRUE(eventually([&] { return logHas(*lib, "127.0.0.1:" + std::to_string(listen) + " open"); }));
    far.sendFrame(toUs(0x3F), listen);
    const Bytes answer = far.receiveFrame();
    ASSERT_TRUE(answer.size() > 14 && answer[14] == 0x73) << "UA";
    ASSERT_TRUE(window.waitPost(s[1], agw::kBitState));
    EXPECT_EQ(state(s[1]), std::make_pair(1, 1));
    EXPECT_EQ(callsign(s[1]), "N0FAR");

    tnc.dropClient();
    ASSERT_TRUE(window.waitPost(s[0], agw::kBitState));
    EXPECT_EQ(stateChanges(s[0]), std::vector<std::int32_t>{0});
    far.sendFrame(toUs(0x00, "over udp\r"), listen); // I frame N(S) 0
    EXPECT_EQ(fetchAfterPost(s[1]), "over udp\r");
    EXPECT_TRUE(stateChanges(s[1]).empty()) << "the AXUDP link goes on";
}

} // namespace
} // namespace agwtest
