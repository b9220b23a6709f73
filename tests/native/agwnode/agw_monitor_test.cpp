// Raw monitoring into the MonitorBuffer layout, and unproto frames out as raw K frames.
#include <algorithm>
#include <cstring>

#include "tests/native/agwnode/agw_fixture.h"

namespace agwtest {
namespace {

// A raw monitor frame as the engine sends it: one byte 0, then the AX.25 frame.
Frame rawFrame(int port, std::size_t frameBytes) {
    // Byte 0 stays 0 and frame byte n, counted from 1, is n * 3 cut to eight bits, so the tests
    // can tell where a copy starts and ends.
    Frame k = frame('K', port, "N0BBB", "CQ");
    k.data.assign(frameBytes + 1, 0);
    for (std::size_t i = 1; i < k.data.size(); ++i) k.data[i] = static_cast<std::uint8_t>(i * 3);
    return k;
}

// A k frame is a toggle, so the engine's state follows from their number: odd is on, even is off.
// The node must send one just when the first stream asks for the monitor or the last one stops.
TEST_F(AgwNodeTest, MonitorFlagTogglesTheEnginesRawMonitor) {
    make();
    std::vector<std::int32_t> s = open(2);
    ASSERT_TRUE(engine.waitForCount('X', 2));
    EXPECT_TRUE(engine.framesOf('k').empty());
    // 130 is 2 with 0x80 added, the bit that asks for monitoring.
    lib->setAppl(s[0], 130, 1);
    ASSERT_TRUE(engine.waitForCount('k', 1));
    lib->setAppl(s[0], 130, 5); // already on: no second toggle
    lib->setAppl(s[0], 2, 1);
    ASSERT_TRUE(engine.waitForCount('k', 2));
    lib->setAppl(s[0], 130, 1);
    ASSERT_TRUE(engine.waitForCount('k', 3));
    lib->deallocateStream(s[0]); // the last stream that asked for it
    ASSERT_TRUE(engine.waitForCount('k', 4));
    // A fifth toggle could arrive late; the pause gives it time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(engine.framesOf('k').size(), 4u);
}

TEST_F(AgwNodeTest, TheMonitorIsTurnedOnAgainOnEveryNewConnection) {
    make();
    std::int32_t s = open(1, 130)[0];
    for (int connection = 1; connection <= 3; ++connection) {
        if (connection > 1) {
            // Cleared before the drop, so that the new connection's k cannot be erased with the
            // old frames.
            engine.clearFrames();
            engine.dropClient();
        }
        ASSERT_TRUE(eventually([&] { return engine.connections() == connection && engine.clientConnected(); }, 5000));
        ASSERT_TRUE(engine.waitForKind('k')) << "connection " << connection; // on: a new connection starts off
        window.clear();
        engine.send(rawFrame(0, 20));
        ASSERT_TRUE(window.waitPost(s, agw::kBitMonitor)) << "connection " << connection;
        barrier();
        // A second toggle would turn the monitor off again.
        EXPECT_EQ(1u, engine.framesOf('k').size()) << "one toggle, not two";
    }
}

TEST_F(AgwNodeTest, MonitoredFramesFillTheMonitorBufferUpToItsBound) {
    agw::NodeSettings st = settings();
    // Pairs of node port and AGW port.
    st.ports = {{1, 0}, {3, 2}};
    make(st);
    std::vector<std::int32_t> s = open(2);
    lib->setAppl(s[0], 130, 1);
    ASSERT_TRUE(engine.waitForKind('k'));

    engine.send(rawFrame(2, 20));  // AGW port 2 is node port 3
    // Seven bytes go before the frame in the buffer: 7 + 493 = 500, while 494 would need 501.
    engine.send(rawFrame(0, 493)); // exactly fills the 500 bytes
    engine.send(rawFrame(0, 494)); // does not fit: dropped
    engine.send(rawFrame(0, 1016));
    engine.send(rawFrame(0, 14)); // too short to be a frame
    ASSERT_TRUE(window.waitPost(s[0], agw::kBitMonitor));
    ASSERT_TRUE(eventually([&] {
        std::uint8_t b[500];
        std::int32_t len = 0, count = 0;
        std::int32_t r = lib->getRaw(s[1], b, &len, &count); // not a monitor stream
        return r == 0 && len == 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // The guard lies directly behind the buffer, so a write past the 500 bytes changes its 0xEE.
    struct Guarded {
        std::uint8_t buffer[500];
        std::uint8_t guard[64];
    } g;
    std::memset(&g, 0xEE, sizeof g);
    std::int32_t len = -1, count = -1;
    lib->getRaw(s[0], g.buffer, &len, &count);
    EXPECT_EQ(len, 7 + 20);
    // count is what remains after this read: of five frames sent two were kept, and one is still
    // waiting.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(g.buffer[4], 3);
    EXPECT_EQ(g.buffer[7], 3); // the frame's first byte
    // Offset 26 is 7 + 19, the frame's twentieth byte: 20 * 3 = 60.
    EXPECT_EQ(g.buffer[26], 60);

    lib->getRaw(s[0], g.buffer, &len, &count);
    EXPECT_EQ(len, 500);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(g.buffer[4], 1);
    // 493 * 3 = 1479, which leaves 199 in a byte.
    EXPECT_EQ(g.buffer[499], static_cast<std::uint8_t>(493 * 3));
    for (std::uint8_t b : g.guard) EXPECT_EQ(b, 0xEE);

    lib->getRaw(s[0], g.buffer, &len, &count);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(count, 0);
}

TEST_F(AgwNodeTest, OwnTransmissionsAreNotLoopedIntoTheMonitor) {
    make();
    std::int32_t s = open(1, 130)[0];
    ASSERT_TRUE(engine.waitForKind('k'));
    std::uint8_t ui[20] = {0x86, 0xa2, 0x40, 0x40, 0x40, 0x40, 0x60, 0x9c, 0x60, 0x82,
                           0x82, 0x82, 0x40, 0x61, 0x03, 0xf0, 'h',  'i',  0,    'x'};
    lib->sendRaw(1, ui, sizeof ui);
    ASSERT_TRUE(engine.waitForKind('K'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::uint8_t b[500];
    // Starts at -1, so the 0 below must have been written by getRaw.
    std::int32_t len = -1, count = -1;
    lib->getRaw(s, b, &len, &count);
    EXPECT_EQ(len, 0);
}

TEST_F(AgwNodeTest, SendRawIsOneRawFrameByteForByteOnTheMappedPort) {
    agw::NodeSettings st = settings();
    st.ports = {{1, 0}, {2, 4}};
    make(st);
    open(1);
    // One stream but two mapped ports: a registration goes out for each port.
    ASSERT_TRUE(engine.waitForCount('X', 2));
    std::vector<std::uint8_t> ui = {0x86, 0xa2, 0x40, 0x40, 0x40, 0x40, 0x60, 0x9c, 0x60, 0x82,
                                    0x82, 0x82, 0x40, 0x61, 0x03, 0xcf, 1,    0,    0xff, 0};
    lib->sendRaw(2, ui.data(), static_cast<std::int32_t>(ui.size()));
    lib->sendRaw(7, ui.data(), static_cast<std::int32_t>(ui.size())); // not a mapped port
    lib->sendRaw(1, ui.data(), 14);                                   // too short
    std::vector<std::uint8_t> huge(3000, 0x55);
    // The same start as the accepted frame leaves the size as the only reason to refuse this one.
    std::memcpy(huge.data(), ui.data(), ui.size());
    lib->sendRaw(1, huge.data(), static_cast<std::int32_t>(huge.size())); // above the engine's limit
    // The leading port byte makes this 2122 bytes of data, the most encodeFrame accepts.
    lib->sendRaw(1, huge.data(), 2121);                                   // the largest that fits
    ASSERT_TRUE(engine.waitForCount('K', 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<Frame> k = engine.framesOf('K');
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[0].port, 4);
    std::vector<std::uint8_t> expected(1 + ui.size(), 0); // the engine's port byte, then the frame
    std::copy(ui.begin(), ui.end(), expected.begin() + 1);
    EXPECT_EQ(k[0].data, expected);
    EXPECT_EQ(k[1].data.size(), 2122u);
    EXPECT_FALSE(engine.oversized_);
}

TEST_F(AgwNodeTest, OversizedWritesNeverReachTheEngine) {
    make();
    std::int32_t s = openLinked(1)[0];
    incomingLink(s);
    // More than two full frames of 2122 bytes, so the node has to split it.
    std::string big(5000, 'z');
    write(s, big);
    // Wait for all 5000 bytes first, so that the loop checks every frame of the write.
    ASSERT_TRUE(eventually([&] { return dataSent("N0AAA", "N0BBB").size() == big.size(); }));
    for (const Frame& f : engine.frames()) EXPECT_LE(f.data.size(), agw::kMaxSendData);
    EXPECT_FALSE(engine.oversized_);
    EXPECT_TRUE(engine.clientConnected());
}

} // namespace
} // namespace agwtest
