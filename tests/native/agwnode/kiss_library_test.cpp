// The node library on a KISS TNC over TCP, end to end in one process: the scripted engine plays
// a software TNC's KISS port, the test plays the far station with frames built byte by byte.
#include "kiss/kiss_encode.h"
#include "tests/native/agwnode/agw_fixture.h"
#include "tests/native/ax25/ax25_test_frames.h"

namespace agwtest {
namespace {

// N0BBB's frame to N0AAA as the TNC hands it over.
std::vector<std::uint8_t> fromPeer(std::uint8_t control, bool command, const std::string& info = "", bool pid = false) {
    std::vector<std::uint8_t> f;
    for (auto a : {ax25test::address("N0AAA", 0, command, false), ax25test::address("N0BBB", 0, !command, true)})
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
    agw::NodeSettings kissSettings() {
        agw::NodeSettings s = settings();
        s.engineKind = agw::EngineKind::KissTcp;
        s.kiss.txDelay = 250;
        s.kiss.fullDuplex = 1;
        s.link.fullDuplex = true;
        s.link.baud = 9600;
        return s;
    }
    bool parametersSince(std::size_t from) {
        return engine.waitForKiss([](const kiss::Frame&) { return true; }) && eventually([&] {
                   auto f = engine.kissFrames();
                   bool txDelay = false, duplex = false;
                   for (std::size_t i = from; i < f.size(); ++i) {
                       txDelay |= f[i].command == kiss::Command::TxDelay && f[i].data == std::vector<std::uint8_t>{25};
                       duplex |= f[i].command == kiss::Command::FullDuplex && f[i].data == std::vector<std::uint8_t>{1};
                   }
                   return txDelay && duplex;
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
