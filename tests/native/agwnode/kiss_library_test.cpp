// The node library on a KISS TNC over TCP, end to end in one process: the scripted engine plays
// a software TNC's KISS port, the test plays the far station with frames built byte by byte.
#include "agwnode/kiss_link.h"
#include "kiss/kiss_encode.h"
#include "tests/native/agwnode/agw_fixture.h"
#include "tests/native/ax25/ax25_test_frames.h"

namespace agwtest {
namespace {

// A station's frame to N0AAA as the TNC hands it over (N0BBB unless named).
std::vector<std::uint8_t> fromPeer(std::uint8_t control, bool command, const std::string& info = "", bool pid = false,
                                   const std::string& station = "N0BBB", const std::string& to = "N0AAA") {
    std::vector<std::uint8_t> f;
    for (auto a : {ax25test::address(to, 0, command, false), ax25test::address(station, 0, !command, true)})
        f.insert(f.end(), a.begin(), a.end());
    f.push_back(control);
    if (pid) f.push_back(0xF0);
    f.insert(f.end(), info.begin(), info.end());
    std::vector<std::uint8_t> out;
    kiss::encodeData(0, f.data(), f.size(), out);
    return out;
}

class KissLibraryTest : public AgwNodeTest {
protected:
    void SetUp() override {
        engine.setKiss(true);
        make(kissSettings());
    }
    void TearDown() override { plat::setNativeSendLimit(0); }
    agw::NodeSettings kissSettings() {
        agw::NodeSettings s = settings();
        s.engineKind = agw::EngineKind::KissTcp;
        s.kiss.txDelay = 250;
        s.kiss.persistence = 63;
        s.kiss.slotTime = 100;
        s.kiss.txTail = 30;
        s.kiss.fullDuplex = 1;
        s.link.fullDuplex = true;
        s.link.baud = 9600;
        return s;
    }
    // Every parameter of kissSettings() since frame `from`, the times in tens of milliseconds.
    bool parametersSince(std::size_t from) {
        const std::vector<std::pair<kiss::Command, std::uint8_t>> wanted = {{kiss::Command::TxDelay, 25},
                                                                            {kiss::Command::Persistence, 63},
                                                                            {kiss::Command::SlotTime, 10},
                                                                            {kiss::Command::TxTail, 3},
                                                                            {kiss::Command::FullDuplex, 1}};
        return eventually([&] {
            auto f = engine.kissFrames();
            for (const auto& w : wanted) {
                bool sent = false;
                for (std::size_t i = from; i < f.size(); ++i)
                    sent |= f[i].command == w.first && f[i].data == std::vector<std::uint8_t>{w.second};
                if (!sent) return false;
            }
            return true;
        });
    }
    bool tncHas(std::uint8_t control, std::size_t from) {
        auto f = engine.kissFrames();
        for (std::size_t i = from; i < f.size(); ++i)
            if (f[i].command == kiss::Command::Data && f[i].data.size() > 14 && f[i].data[14] == control) return true;
        return false;
    }
    bool tncGot(std::uint8_t control, std::size_t from = 0) {
        return eventually([&] { return tncHas(control, from); });
    }
    // A frame to the station with this control byte has reached the TNC (tncGotTo: waited for).
    bool tncHasTo(const std::string& station, std::uint8_t control) {
        const auto dest = ax25test::address(station, 0, false, false);
        for (const kiss::Frame& f : engine.kissFrames())
            if (f.command == kiss::Command::Data && f.data.size() > 14 && f.data[14] == control &&
                std::equal(dest.begin(), dest.begin() + 6, f.data.begin()))
                return true;
        return false;
    }
    bool tncGotTo(const std::string& station, std::uint8_t control) {
        return eventually([&] { return tncHasTo(station, control); });
    }
    // The information of every I frame the TNC got from frame `from` on, in order.
    std::string iFrameData(std::size_t from = 0) {
        std::string out;
        auto frames = engine.kissFrames();
        for (std::size_t i = from; i < frames.size(); ++i) {
            const kiss::Frame& f = frames[i];
            if (f.command == kiss::Command::Data && f.data.size() > 16 && (f.data[14] & 0x01) == 0)
                out.append(f.data.begin() + 16, f.data.end());
        }
        return out;
    }
    // A link from N0BBB up on the stream.
    void linkUp(std::int32_t s) {
        ASSERT_TRUE(engine.waitForClient());
        ASSERT_TRUE(parametersSince(0));
        engine.sendBytes(fromPeer(0x3F, true)); // SABM
        ASSERT_TRUE(tncGot(0x73));
        ASSERT_TRUE(window.waitPost(s, agw::kBitState));
        ASSERT_EQ(state(s), std::make_pair(1, 1));
    }
    std::size_t logLines(const std::string& part) {
        std::size_t n = 0;
        for (const std::string& l : lib->log().recent()) n += l.find(part) != std::string::npos;
        return n;
    }
    // A UI frame from N0BBB to CQ as the TNC hands it over.
    static std::vector<std::uint8_t> beacon() {
        std::vector<std::uint8_t> f;
        for (auto a : {ax25test::address("CQ", 0, true, false), ax25test::address("N0BBB", 0, false, true)})
            f.insert(f.end(), a.begin(), a.end());
        for (std::uint8_t b : {0x03, 0xF0, 0x68, 0x69}) f.push_back(b); // UI, no layer 3, "hi"
        std::vector<std::uint8_t> out;
        kiss::encodeData(0, f.data(), f.size(), out);
        return out;
    }
};

TEST_F(KissLibraryTest, ParametersLinksDataAndTheTncAgain) {
    std::int32_t s = open(1)[0];
    ASSERT_TRUE(engine.waitForClient());
    ASSERT_TRUE(parametersSince(0)) << "TXDELAY 250 ms and full duplex sent when the TNC is reached";

    engine.sendBytes(fromPeer(0x3F, true)); // SABM to N0AAA
    ASSERT_TRUE(tncGot(0x73)) << "UA";
    ASSERT_TRUE(window.waitPost(s, agw::kBitState));
    EXPECT_EQ(state(s), std::make_pair(1, 1));
    EXPECT_EQ(callsign(s), "N0BBB");
    engine.sendBytes(fromPeer(0x00, true, "hello\r", true)); // I frame N(S) 0
    EXPECT_EQ(fetchAfterPost(s), "hello\r");
    ASSERT_TRUE(tncGot(0x21)) << "RR N(R) 1 at once in full duplex";
    write(s, "back\r");
    ASSERT_TRUE(tncGot(0x20)) << "our I frame N(S) 0 N(R) 1";

    // The TNC's connection ends: the link is gone and the TNC is reached again.
    const std::size_t before = engine.kissFrames().size();
    engine.dropClient();
    ASSERT_TRUE(window.waitPost(s, agw::kBitState));
    EXPECT_EQ(state(s), std::make_pair(0, 1));
    ASSERT_TRUE(eventually([&] { return engine.connections() == 2; }, 5000));
    EXPECT_TRUE(parametersSince(before));
    // The log names the TNC and its KISS ports, not an AGW engine's.
    EXPECT_TRUE(logHas(*lib, "registered N0AAA on KISS port 0"));
    EXPECT_TRUE(logHas(*lib, "TNC connection lost: closed by the TNC"));
    EXPECT_FALSE(logHas(*lib, "before it sent anything")) << "this TNC had sent frames";
    EXPECT_FALSE(logHas(*lib, "AGW port"));
}

TEST_F(KissLibraryTest, TheMonitorGoesOnAfterTheTncComesBack) {
    std::int32_t s = open(1, 2 | 128)[0];
    for (int connection = 1; connection <= 3; ++connection) {
        const std::size_t before = engine.kissFrames().size();
        if (connection > 1) engine.dropClient();
        ASSERT_TRUE(eventually([&] { return engine.connections() == connection && engine.clientConnected(); }, 5000));
        ASSERT_TRUE(parametersSince(before)) << "connection " << connection;
        window.clear();
        engine.sendBytes(beacon());
        ASSERT_TRUE(window.waitPost(s, agw::kBitMonitor)) << "connection " << connection;
        std::uint8_t buffer[500];
        std::int32_t length = 0, count = 0;
        lib->getRaw(s, buffer, &length, &count);
        EXPECT_EQ(static_cast<std::int32_t>(agw::kMonitorFrameAt + 18), length);
    }
}

// The writes below go in steps that the KISS thread keeps up with: each waits for TXCount, which
// the thread answers once it has read the outbox up to the count's question.
TEST_F(KissLibraryTest, ATncThatStopsReadingLeavesTheFramesInTheBoundedOutbox) {
    std::int32_t s = open(1)[0];
    linkUp(s);
    engine.setReading(false);
    std::vector<std::uint8_t> ui(2000, 'u');
    const std::vector<std::uint8_t> head = {0x86, 0xa2, 0x40, 0x40, 0x40, 0x40, 0xe0, 0x9c,
                                            0x60, 0x82, 0x82, 0x82, 0x40, 0x61, 0x03, 0xf0};
    std::copy(head.begin(), head.end(), ui.begin());
    // The sockets take some megabytes first (at most 4 MiB sent and 6 MiB received with Linux's
    // largest defaults); then the outbox fills and UI frames are dropped.
    std::size_t written = 0;
    while (!logHas(*lib, "UI frames dropped so far") && written < (16u << 20)) {
        for (int i = 0; i < 16; ++i) lib->sendRaw(1, ui.data(), static_cast<std::int32_t>(ui.size()));
        written += 16 * ui.size();
        lib->txCount(s);
    }
    EXPECT_TRUE(logHas(*lib, "UI frames dropped so far")) << written << " bytes written";
    engine.setReading(true);
}

TEST_F(KissLibraryTest, DataForABusyPeerWaitsInTheNodesBoundedQueue) {
    std::int32_t s = open(1)[0];
    linkUp(s);
    engine.sendBytes(fromPeer(0x05, false)); // RNR N(R) 0: the peer takes nothing
    const std::string piece(4096, 'b');
    for (int i = 0; i < 256 && !logHas(*lib, "bytes not sent"); ++i) { // up to 1 MiB
        write(s, piece);
        lib->txCount(s);
    }
    EXPECT_TRUE(logHas(*lib, "bytes not sent"));
    EXPECT_GE(lib->txCount(s), 256 * 1024 / 256) << "the pending count counts what the node holds";
}

TEST_F(KissLibraryTest, PartialWritesToTheTncLoseNothing) {
    plat::setNativeSendLimit(5);
    std::int32_t s = open(1)[0];
    linkUp(s);
    std::string data;
    for (int i = 0; i < 1000; ++i) data += static_cast<char>(i % 250 == 0 ? 0xC0 : 'a' + i % 26); // FEND escaped too
    write(s, data);
    EXPECT_TRUE(eventually([&] { return iFrameData().size() >= data.size(); }));
    EXPECT_EQ(data, iFrameData());
}

TEST_F(KissLibraryTest, CallersBeyondTheSpareLinksAreRefusedWithDm) {
    agw::NodeSettings settings = kissSettings();
    settings.spareLinks = 1;
    lib.reset();
    ASSERT_TRUE(engine.waitForNoClient());
    make(settings);
    std::int32_t s = open(1)[0];
    linkUp(s); // N0BBB has the stream
    engine.sendBytes(fromPeer(0x3F, true, "", false, "N0CCC"));
    ASSERT_TRUE(tncGotTo("N0CCC", 0x73)) << "UA: the one spare link, a busy line";
    engine.sendBytes(fromPeer(0x3F, true, "", false, "N0DDD"));
    EXPECT_TRUE(tncGotTo("N0DDD", 0x1F)) << "DM: nothing left to take it";
    EXPECT_FALSE(tncHasTo("N0DDD", 0x73)) << "and no UA before it";
}

TEST_F(KissLibraryTest, GarbageFromTheTncIsSummedUpOverTime) {
    std::int32_t s = open(1, 2 | 128)[0];
    ASSERT_TRUE(engine.waitForClient());
    ASSERT_TRUE(parametersSince(0));
    const std::vector<std::uint8_t> bad = {0xC0, 0x00, 'a', 0xDB, 'x', 'b', 0xC0}; // a bad escape
    for (int burst = 0; burst < 5; ++burst) {
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < 10; ++i) bytes.insert(bytes.end(), bad.begin(), bad.end());
        engine.sendBytes(bytes);
        engine.sendBytes(beacon()); // read behind the garbage
        ASSERT_TRUE(window.waitPost(s, agw::kBitMonitor)) << burst;
    }
    EXPECT_EQ(1u, logLines("cannot be read dropped")) << "one line, then a minute's count";
    engine.dropClient();
    EXPECT_TRUE(eventually([&] { return logHas(*lib, "frame(s) that cannot be read dropped (50 in all)"); }))
        << "the rest when the TNC goes";
}

TEST_F(KissLibraryTest, APeersResetEndsTheSessionAndStartsANewOne) {
    std::int32_t s = open(1)[0];
    linkUp(s);
    const std::string old(600, 'o');
    write(s, old);
    ASSERT_TRUE(eventually([&] { return iFrameData().size() >= old.size(); })) << "sent, never acknowledged";
    const std::size_t before = engine.kissFrames().size();
    engine.sendBytes(fromPeer(0x3F, true)); // the peer's SABM on the live link
    ASSERT_TRUE(tncGot(0x73, before));
    ASSERT_TRUE(eventually([&] { return window.waitPost(s, agw::kBitState, 5) && stateChanges(s).size() == 2; }))
        << "the session ends and a new one begins";
    EXPECT_TRUE(eventually([&] { return logHas(*lib, "600 bytes not acknowledged discarded"); }));
    std::size_t ua = before; // what follows our UA is the new link's
    while (!(engine.kissFrames()[ua].data.size() > 14 && engine.kissFrames()[ua].data[14] == 0x73)) ++ua;
    write(s, "new\r");
    ASSERT_TRUE(eventually([&] { return !iFrameData(ua).empty(); }));
    EXPECT_EQ("new\r", iFrameData(ua)) << "nothing of the old session again";
}

TEST(EngineConnectionTiming, TheRetryPauseGrowsToTenSeconds) {
    const std::pair<int, long> cases[] = {{1, 500},  {4, 500},  {5, 1000},  {6, 2000},
                                          {7, 4000}, {8, 8000}, {9, 10000}, {40, 10000}};
    for (const auto& c : cases)
        EXPECT_EQ(c.second, agw::EngineConnection::retryPause(c.first).count()) << c.first << " failures";
}

// A visit with the session's socket calls failed one at a time, as the engine connection's sweep
// does it (agw_session_faults_test.cpp): the TNC reached, a link from N0BBB, a line each way and
// the far end's DISC. A broken send or receive loses the TNC: a link that was up is reported
// down once, the TNC is reached again and the next visit is served whole.
class KissSessionFaults : public KissLibraryTest {
protected:
    bool visit(std::int32_t s, bool& linkUp) {
        linkUp = false;
        const std::size_t from = engine.kissFrames().size();
        if (!untilOrCut([&] { return engine.clientConnected(); })) return false;
        engine.sendBytes(fromPeer(0x3F, true)); // SABM
        if (!untilOrCut([&] { return tncHas(0x73, from); }) || !postedOrCut(s, agw::kBitState)) return false;
        if (state(s) != std::make_pair(1, 1)) return false;
        linkUp = true;
        engine.sendBytes(fromPeer(0x00, true, "hello\r", true)); // I frame N(S) 0
        if (!postedOrCut(s, agw::kBitData) || fetch(s) != "hello\r") return false;
        write(s, "back\r");
        if (!untilOrCut([&] { return tncHas(0x20, from); })) return false; // N(S) 0 N(R) 1
        engine.sendBytes(fromPeer(0x53, true));                            // DISC
        if (!postedOrCut(s, agw::kBitState)) return false;
        linkUp = false;
        return state(s) == std::make_pair(0, 1);
    }
};

TEST_F(KissSessionFaults, AVisitWhoseSocketCallsFailAtAnyStepEndsCleanly) {
    lib.reset();
    ASSERT_TRUE(engine.waitForNoClient());
    sweepSessionFaults(kissSettings(), [this](std::int32_t s, bool& linkUp) { return visit(s, linkUp); });
}

} // namespace
} // namespace agwtest
