// The KISS engine between the node's frames and the link layer: each frame the node sends an
// engine, answered as an AGW engine answers it, and the peer's frames turned into the node's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agwnode/kiss_engine.h"
#include "tests/native/ax25/ax25_test_frames.h"

namespace {

using agw::Frame;
using agw::KissEngine;
using Bytes = std::vector<std::uint8_t>;

Frame nodeFrame(char kind, const std::string& from, const std::string& to, Bytes data = {}, int port = 0) {
    Frame f;
    f.kind = kind;
    f.port = static_cast<std::uint8_t>(port);
    f.from = from;
    f.to = to;
    f.data = std::move(data);
    return f;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The peer's frame to `to` (the peer N0BBB unless named).
Bytes peer(std::uint8_t control, bool command, const Bytes& info = {}, bool pid = false,
           const std::string& to = "N0AAA", const std::string& from = "N0BBB") {
    Bytes f;
    for (auto a : {ax25test::address(to, 0, command, false), ax25test::address(from, 0, !command, true)})
        f.insert(f.end(), a.begin(), a.end());
    f.push_back(control);
    if (pid) f.push_back(0xF0);
    f.insert(f.end(), info.begin(), info.end());
    return f;
}

class KissEngineTest : public ::testing::Test {
protected:
    ax25link::LinkSettings settings;
    std::unique_ptr<KissEngine> engine;
    ax25link::Millis now = 1000;

    std::vector<std::string> logged;

    void SetUp() override {
        settings.baud = 9600;
        settings.txDelay = 50;
        settings.t1 = 2000;
        settings.ackDelay = 0;
        settings.retries = 3;
        settings.allowV22 = false; // the frames below are version 2.0's
        make({});
    }
    void make(KissEngine::Hooks hooks) {
        hooks.log = [this](const std::string& line) { logged.push_back(line); };
        engine = std::make_unique<KissEngine>(settings, std::move(hooks));
    }
    // N0AAA takes links; a link from the peer is up, its frames taken.
    void incomingUp(const std::string& from = "N0BBB") {
        engine->nodeFrame(nodeFrame('X', "N0AAA", ""), now);
        hear(peer(0x3F, true, {}, false, "N0AAA", from));
        forTnc();
        forNode();
    }
    std::vector<Frame> forNode() {
        std::vector<Frame> out;
        engine->takeForNode(out);
        return out;
    }
    std::vector<ax25link::Transmission> forTnc() {
        std::vector<ax25link::Transmission> out;
        engine->takeForTnc(out);
        return out;
    }
    void hear(const Bytes& f) { engine->heard(0, f.data(), f.size(), now); }
    static std::string text(const Frame& f) { return std::string(f.data.begin(), f.data.end()); }
    static std::uint8_t control(const ax25link::Transmission& t) { return t.frame[14]; }
};

TEST_F(KissEngineTest, RegisteredCallsTakeIncomingLinks) {
    engine->nodeFrame(nodeFrame('X', "N0AAA", ""), now);
    engine->nodeFrame(nodeFrame('X', "not a call", ""), now);
    auto answers = forNode();
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ(Bytes{1}, answers[0].data);
    EXPECT_EQ(Bytes{0}, answers[1].data);
    hear(peer(0x3F, true, {}, false, "N0CCC")); // not registered: no answer at all
    EXPECT_TRUE(forTnc().empty());
    hear(peer(0x3F, true));
    auto out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0x73, control(out[0])); // UA F
    auto up = forNode();
    ASSERT_EQ(1u, up.size());
    EXPECT_EQ('C', up[0].kind);
    EXPECT_EQ("N0BBB", up[0].from);
    EXPECT_EQ("N0AAA", up[0].to);
    EXPECT_EQ(std::string("*** CONNECTED To Station N0BBB\r") + '\0', text(up[0]));
    // Data both ways, the count, and the peer's DISC.
    hear(peer(0x00, true, bytesOf("hello"), true));
    auto data = forNode();
    ASSERT_EQ(1u, data.size());
    EXPECT_EQ('D', data[0].kind);
    EXPECT_EQ(0xF0, data[0].pid);
    EXPECT_EQ("hello", text(data[0]));
    forTnc();
    engine->nodeFrame(nodeFrame('D', "N0AAA", "N0BBB", bytesOf("back")), now);
    engine->nodeFrame(nodeFrame('Y', "N0AAA", "N0BBB"), now);
    out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("back", std::string(out[0].frame.begin() + 16, out[0].frame.end()));
    auto count = forNode();
    ASSERT_EQ(1u, count.size());
    EXPECT_EQ('Y', count[0].kind);
    EXPECT_EQ("N0AAA", count[0].from);
    EXPECT_EQ((Bytes{1, 0, 0, 0}), count[0].data);
    hear(peer(0x53, true));
    auto down = forNode();
    ASSERT_EQ(1u, down.size());
    EXPECT_EQ('d', down[0].kind);
    EXPECT_EQ(std::string("*** DISCONNECTED From Station N0BBB\r") + '\0', text(down[0]));
}

TEST_F(KissEngineTest, OutgoingLinkThroughDigipeatersAndItsEnd) {
    Bytes digis{2};
    for (const char* d : {"DIGI1", "DIGI2-3"}) {
        char field[10] = {};
        std::strncpy(field, d, 9);
        digis.insert(digis.end(), field, field + 10);
    }
    engine->nodeFrame(nodeFrame('v', "N0AAA", "N0BBB", digis), now);
    auto out = forTnc();
    ASSERT_EQ(1u, out.size());
    ax25link::Frame sabm;
    ASSERT_TRUE(ax25link::parseFrame(out[0].frame.data(), out[0].frame.size(), sabm));
    EXPECT_EQ(ax25link::FrameType::SABM, sabm.type);
    ASSERT_EQ(2u, sabm.via.size());
    EXPECT_EQ("DIGI2-3", sabm.via[1].text());
    Bytes ua; // the answer comes back through both, repeated
    for (auto a : {ax25test::address("N0AAA", 0, false, false), ax25test::address("N0BBB", 0, true, false),
                   ax25test::address("DIGI2", 3, true, false), ax25test::address("DIGI1", 0, true, true)})
        ua.insert(ua.end(), a.begin(), a.end());
    ua.push_back(0x73);
    hear(ua);
    auto up = forNode();
    ASSERT_EQ(1u, up.size());
    EXPECT_EQ(std::string("*** CONNECTED With Station N0BBB\r") + '\0', text(up[0]));
    engine->nodeFrame(nodeFrame('d', "N0AAA", "N0BBB"), now);
    out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0x53, out[0].frame[28]); // DISC P after four addresses
}

TEST_F(KissEngineTest, DisconnectTexts) {
    // No link: answered at once. Refused: DM. No answer: RETRYOUT after the tries.
    engine->nodeFrame(nodeFrame('d', "N0AAA", "N0ZZZ"), now);
    auto at = forNode();
    ASSERT_EQ(1u, at.size());
    EXPECT_EQ(std::string("*** DISCONNECTED From Station N0ZZZ\r") + '\0', text(at[0]));
    EXPECT_EQ("N0ZZZ", at[0].from);

    engine->nodeFrame(nodeFrame('C', "N0AAA", "N0BBB"), now);
    hear(peer(0x1F, false));
    auto refused = forNode();
    ASSERT_EQ(1u, refused.size());
    EXPECT_EQ(std::string("*** DISCONNECTED From Station N0BBB: refused (DM)\r") + '\0', text(refused[0]));

    engine->nodeFrame(nodeFrame('C', "N0AAA", "N0BBB"), now);
    for (int n = 0; n < 10 && forNode().empty(); ++n) {
        now = engine->nextDeadline();
        engine->tick(now);
        auto f = forNode();
        if (!f.empty()) {
            EXPECT_EQ(std::string("*** DISCONNECTED RETRYOUT With N0BBB\r") + '\0', text(f[0]));
            return;
        }
    }
    FAIL() << "no RETRYOUT";
}

TEST_F(KissEngineTest, RawMonitorAndRawFrames) {
    Bytes ui = peer(0x03, true, bytesOf("beacon"), true, "CQ");
    hear(ui);
    EXPECT_TRUE(forNode().empty()) << "monitor off";
    engine->setMonitor(true);
    engine->nodeFrame(nodeFrame('k', "", ""), now); // the node's toggle for an AGW engine: no change
    hear(ui);
    auto m = forNode();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ('K', m[0].kind);
    EXPECT_EQ("N0BBB", m[0].from);
    EXPECT_EQ("CQ", m[0].to);
    Bytes expected{0};
    expected.insert(expected.end(), ui.begin(), ui.end());
    EXPECT_EQ(expected, m[0].data);
    // The host's own frame goes out byte for byte.
    Bytes raw{0};
    raw.insert(raw.end(), ui.begin(), ui.end());
    engine->nodeFrame(nodeFrame('K', "", "", raw, 2), now);
    auto out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(2, out[0].port);
    EXPECT_EQ(ui, out[0].frame);
    // A lost TNC turns the monitor off until the node's state is set again.
    engine->tncDown();
    hear(ui);
    EXPECT_TRUE(forNode().empty());
    engine->setMonitor(true);
    hear(ui);
    EXPECT_EQ(1u, forNode().size());
}

Bytes digipeaters(const std::vector<std::string>& calls, std::size_t fields) {
    Bytes d{static_cast<std::uint8_t>(calls.size())};
    for (std::size_t i = 0; i < fields && i < calls.size(); ++i) {
        char field[10] = {};
        std::strncpy(field, calls[i].c_str(), 9);
        d.insert(d.end(), field, field + 10);
    }
    return d;
}

TEST_F(KissEngineTest, ConnectsThatCannotGoAsAskedAreAnsweredAtOnce) {
    const std::vector<std::string> eight{"D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8"};
    std::vector<std::string> nine = eight;
    nine.push_back("D9");
    const struct {
        const char* what;
        Frame f;
        std::size_t sabmVia; // 0: refused at once, else 1 + the digipeaters of the SABM
    } cases[] = {
        {"KISS port 15", nodeFrame('C', "N0AAA", "N0BBB", {}, 15), 1},
        {"KISS port 16", nodeFrame('C', "N0AAA", "N0BBB", {}, 16), 0},
        {"KISS port 255", nodeFrame('C', "N0AAA", "N0BBB", {}, 255), 0},
        {"a destination that does not parse", nodeFrame('C', "N0AAA", "NOT A CALL"), 0},
        {"v on port 16", nodeFrame('v', "N0AAA", "N0BBB", digipeaters({"DIGI1"}, 1), 16), 0},
        {"a digipeater that does not parse", nodeFrame('v', "N0AAA", "N0BBB", digipeaters({"DIGI1", "BAD CALL"}, 2)),
         0},
        {"fewer fields than said", nodeFrame('v', "N0AAA", "N0BBB", digipeaters({"DIGI1", "DIGI2"}, 1)), 0},
        {"nine digipeaters", nodeFrame('v', "N0AAA", "N0BBB", digipeaters(nine, 9)), 0},
        {"eight digipeaters", nodeFrame('v', "N0AAA", "N0BBB", digipeaters(eight, 8)), 1 + 8},
    };
    for (const auto& c : cases) {
        SetUp();
        engine->nodeFrame(c.f, now);
        auto out = forTnc();
        auto answers = forNode();
        if (c.sabmVia == 0) {
            EXPECT_TRUE(out.empty()) << c.what;
            ASSERT_EQ(1u, answers.size()) << c.what;
            EXPECT_EQ('d', answers[0].kind) << c.what;
            EXPECT_EQ(c.f.port, answers[0].port) << c.what;
            EXPECT_EQ(c.f.to, answers[0].from) << c.what;
            EXPECT_EQ("N0AAA", answers[0].to) << c.what;
            continue;
        }
        EXPECT_TRUE(answers.empty()) << c.what;
        ASSERT_EQ(1u, out.size()) << c.what;
        ax25link::Frame sabm;
        ASSERT_TRUE(ax25link::parseFrame(out[0].frame.data(), out[0].frame.size(), sabm)) << c.what;
        EXPECT_EQ(ax25link::FrameType::SABM, sabm.type) << c.what;
        EXPECT_EQ(c.sabmVia - 1, sabm.via.size()) << c.what;
    }
}

TEST_F(KissEngineTest, IncomingLinksTheNodeCannotTakeAreRefusedWithDm) {
    // The node takes two more links; those handed over no longer count against it.
    std::size_t taken = 0;
    make({[&](const ax25link::LinkKey&, std::size_t notHandedOver) { return taken + notHandedOver < 2; }, {}});
    engine->nodeFrame(nodeFrame('X', "N0AAA", ""), now);
    forNode();
    for (const char* from : {"N0BBB", "N0CCC", "N0DDD"}) hear(peer(0x3F, true, {}, false, "N0AAA", from));
    auto out = forTnc();
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(0x73, control(out[0])); // UA F
    EXPECT_EQ(0x73, control(out[1]));
    EXPECT_EQ(0x1F, control(out[2])); // DM F
    EXPECT_EQ(2u, forNode().size());
    taken = 1;
    hear(peer(0x3F, true, {}, false, "N0AAA", "N0EEE"));
    out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0x73, control(out[0]));
    hear(peer(0x3F, true, {}, false, "N0AAA", "N0FFF"));
    out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0x1F, control(out[0]));
}

TEST_F(KissEngineTest, LinksLeaveTheEnginesListWhenTheyEnd) {
    int asked = 0;
    auto backlog = [&asked](const ax25link::LinkKey&) {
        ++asked;
        return std::size_t{0};
    };
    for (int i = 0; i < 20; ++i) {
        const std::string call = "N0B" + std::string(1, static_cast<char>('A' + i));
        incomingUp(call);
        if (i % 2) {
            hear(peer(0x53, true, {}, false, "N0AAA", call)); // the peer's DISC
        } else {
            engine->nodeFrame(nodeFrame('d', "N0AAA", call), now); // ours, and the peer's UA
            hear(peer(0x73, false, {}, false, "N0AAA", call));
        }
        ASSERT_EQ('d', forNode().back().kind) << call;
    }
    incomingUp("N0CCC");
    EXPECT_EQ(1u, engine->linksUp());
    engine->holdBackBusyLinks(backlog, now);
    EXPECT_EQ(1, asked);
    engine->tncDown();
    EXPECT_EQ(0u, engine->linksUp());
}

TEST_F(KissEngineTest, ALinkWhoseQueueIsFullPausesTheNodesDataUntilItHasDrained) {
    settings.window = 4; // 1 KiB a window: the bound is its least, 4 KiB
    settings.maxInfo = 256;
    make({});
    ASSERT_EQ(KissEngine::kMinQueueAhead, engine->queueAhead());
    incomingUp();
    std::vector<bool> calls;
    auto pause = [&calls](const ax25link::LinkKey& k, bool paused) {
        EXPECT_EQ("N0BBB", k.remote.text());
        calls.push_back(paused);
    };
    engine->nodeFrame(nodeFrame('D', "N0AAA", "N0BBB", Bytes(KissEngine::kMinQueueAhead - 1, 'x')), now);
    engine->pauseFullLinks(pause);
    EXPECT_TRUE(calls.empty()) << "below the bound";
    engine->nodeFrame(nodeFrame('D', "N0AAA", "N0BBB", Bytes(1, 'x')), now);
    engine->pauseFullLinks(pause);
    EXPECT_EQ(std::vector<bool>{true}, calls);
    // The peer acknowledges a window (four frames, 1 KiB) at a time: the data goes on only
    // once what waits is below half the bound.
    const struct {
        int nr;
        std::vector<bool> after;
    } acks[] = {{4, {true}}, {0, {true}}, {4, {true, false}}, {0, {true, false}}};
    for (const auto& a : acks) {
        forTnc();
        hear(peer(static_cast<std::uint8_t>(a.nr << 5 | 0x01), false)); // RR N(R)
        engine->pauseFullLinks(pause);
        EXPECT_EQ(a.after, calls) << "after RR " << a.nr;
    }
}

TEST_F(KissEngineTest, TheQueueBoundHoldsTwoFullWindows) {
    // window: 2.0's; window128: 2.2's, taken where 2.2 is allowed (0: 2.0 only).
    const struct {
        int window, window128;
        std::size_t paclen, bound;
    } cases[] = {{4, 0, 256, 4096},
                 {7, 0, 256, 4096},
                 {7, 0, 2048, 2 * 7 * 2048},
                 {2, 0, 2048, 2 * 2 * 2048},
                 {9, 0, 4096, 2 * 7 * 2048},
                 {7, 32, 256, 2 * 32 * 256}, // the defaults: a 2.2 link can fill its window of 32
                 {7, 4, 256, 4096},
                 {7, 200, 256, 2 * 127 * 256}};
    for (const auto& c : cases) {
        settings.window = c.window;
        settings.allowV22 = c.window128 > 0;
        settings.window128 = c.window128 > 0 ? c.window128 : 32;
        settings.maxInfo = c.paclen;
        make({});
        EXPECT_EQ(c.bound, engine->queueAhead()) << c.window << "/" << c.window128 << " x " << c.paclen;
    }
}

TEST_F(KissEngineTest, APeersResetStartsTheLinkAfreshAndNothingIsSentTwice) {
    incomingUp();
    engine->nodeFrame(nodeFrame('D', "N0AAA", "N0BBB", Bytes(500, 'o')), now);
    EXPECT_EQ(2u, forTnc().size()); // two I frames, never acknowledged
    hear(peer(0x3F, true));         // the peer's SABM on the live link
    auto out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0x73, control(out[0])) << "UA, and none of the old I frames again";
    auto reset = forNode();
    ASSERT_EQ(1u, reset.size());
    EXPECT_EQ('C', reset[0].kind);
    ASSERT_EQ(1u, logged.size());
    EXPECT_NE(std::string::npos, logged[0].find("500 bytes not acknowledged discarded")) << logged[0];
    engine->nodeFrame(nodeFrame('D', "N0AAA", "N0BBB", bytesOf("new")), now);
    out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0x00, control(out[0]) & 0x0F) << "N(S) 0 on the new link";
    EXPECT_EQ("new", std::string(out[0].frame.begin() + 16, out[0].frame.end()));
}

TEST_F(KissEngineTest, BytesALinkFailedToDeliverAreLogged) {
    for (bool peerEnds : {false, true}) {
        SetUp();
        logged.clear();
        incomingUp();
        engine->nodeFrame(nodeFrame('D', "N0AAA", "N0BBB", Bytes(300, 'x')), now);
        forTnc();
        if (peerEnds) hear(peer(0x53, true)); // its DISC
        for (int n = 0; n < 20 && !peerEnds && engine->nextDeadline() >= 0; ++n) {
            now = engine->nextDeadline();
            engine->tick(now);
        }
        auto f = forNode();
        ASSERT_EQ(1u, f.size()) << peerEnds;
        EXPECT_EQ('d', f[0].kind) << peerEnds;
        ASSERT_EQ(1u, logged.size()) << peerEnds;
        EXPECT_NE(std::string::npos, logged[0].find("300 bytes not delivered")) << logged[0];
    }
}

} // namespace

namespace {

TEST_F(KissEngineTest, FarEndHeldBackWhileTheHostDoesNotFetch) {
    engine->nodeFrame(nodeFrame('X', "N0AAA", ""), now);
    hear(peer(0x3F, true));
    forTnc();
    forNode();
    std::size_t waiting = 0;
    auto backlog = [&waiting](const ax25link::LinkKey& k) {
        EXPECT_EQ("N0BBB", k.remote.text());
        return waiting;
    };
    const struct {
        std::size_t waiting;
        int sent; // 0: nothing, else the S frame's control byte
    } steps[] = {
        {KissEngine::kBusyAbove, 0},        // at the bound: not yet
        {KissEngine::kBusyAbove + 1, 0x05}, // RNR
        {KissEngine::kFreeBelow, 0},        // still above the low mark
        {KissEngine::kFreeBelow - 1, 0x01}, // RR
        {0, 0},
    };
    for (const auto& st : steps) {
        waiting = st.waiting;
        engine->holdBackBusyLinks(backlog, now);
        auto out = forTnc();
        if (st.sent) {
            ASSERT_EQ(1u, out.size()) << st.waiting;
            EXPECT_EQ(st.sent, out[0].frame[14] & 0x0F) << st.waiting;
        } else {
            EXPECT_TRUE(out.empty()) << st.waiting;
        }
    }
}

} // namespace
