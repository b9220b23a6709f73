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

// The peer N0BBB's frame to `to`.
Bytes peer(std::uint8_t control, bool command, const Bytes& info = {}, bool pid = false,
           const std::string& to = "N0AAA") {
    Bytes f;
    for (auto a : {ax25test::address(to, 0, command, false), ax25test::address("N0BBB", 0, !command, true)})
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

    void SetUp() override {
        settings.baud = 9600;
        settings.txDelay = 50;
        settings.t1 = 2000;
        settings.ackDelay = 0;
        settings.retries = 3;
        settings.allowV22 = false; // the frames below are version 2.0's
        engine = std::make_unique<KissEngine>(settings);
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
    engine->nodeFrame(nodeFrame('k', "", ""), now);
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
