// Registration, the stream table, incoming links and their data, against the scripted engine.
#include "tests/native/agwnode/agw_fixture.h"

namespace agwtest {
namespace {

TEST_F(AgwNodeTest, RegistersEveryCallsignOnceConnected) {
    make();
    open(2);
    ASSERT_TRUE(engine.waitForCount('X', 2));
    std::vector<Frame> all = engine.frames();
    EXPECT_EQ(all.front().kind, 'R');
    std::vector<Frame> x = engine.framesOf('X');
    ASSERT_EQ(x.size(), 2u);
    EXPECT_EQ(x[0].from, "N0AAA");
    EXPECT_EQ(x[1].from, "N0AAA-1");
    EXPECT_EQ(x[0].port, 0);
    EXPECT_TRUE(engine.framesOf('k').empty()); // flag 2: no monitoring
}

TEST_F(AgwNodeTest, RegistersOnEachMappedPort) {
    agw::NodeSettings s = settings();
    s.callsigns = {"N0AAA"};
    s.ports = {{1, 0}, {2, 3}, {3, 3}};
    make(s);
    open(1);
    ASSERT_TRUE(engine.waitForCount('X', 2));
    std::vector<Frame> x = engine.framesOf('X');
    ASSERT_EQ(x.size(), 2u);
    EXPECT_EQ(x[0].port, 0);
    EXPECT_EQ(x[1].port, 3);
}

TEST_F(AgwNodeTest, StreamTableHandsOutLowestFreeAndNeverZero) {
    agw::NodeSettings s = settings();
    s.streams = 3;
    make(s);
    EXPECT_EQ(lib->findFreeStream(), 1);
    EXPECT_EQ(lib->findFreeStream(), 1); // only SetAppl takes a stream
    lib->setAppl(1, 2, 1);
    lib->setAppl(2, 2, 1);
    EXPECT_EQ(lib->findFreeStream(), 3);
    lib->setAppl(3, 2, 1);
    EXPECT_EQ(lib->findFreeStream(), 255);
    lib->deallocateStream(2);
    EXPECT_EQ(lib->findFreeStream(), 2);
    // stream 0 (a channel without a stream) and numbers beyond the table change nothing
    lib->setAppl(0, 2, 1);
    lib->deallocateStream(0);
    lib->setAppl(200, 2, 1);
    EXPECT_EQ(lib->findFreeStream(), 2);
}

TEST_F(AgwNodeTest, IncomingLinkLandsOnLowestFreeStreamWithItsData) {
    make();
    std::vector<std::int32_t> s = openLinked(2);
    incomingLink(s[0]);
    EXPECT_EQ(callsign(s[0]), "N0BBB");

    // a second caller takes the next stream
    incomingLink(s[1], "N0CCC", "N0AAA-1");
    EXPECT_EQ(callsign(s[1]), "N0CCC");

    // 600 bytes in one D: pieces of at most 256 with the count still waiting
    std::string big(600, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    engine.send(frame('D', 0, "N0BBB", "N0AAA", big, 0xF0));
    ASSERT_TRUE(window.waitPost(s[0], agw::kBitData));
    std::vector<std::pair<int, int>> pieces;
    EXPECT_EQ(fetch(s[0], &pieces), big);
    EXPECT_EQ(pieces, (std::vector<std::pair<int, int>>{{256, 2}, {256, 1}, {88, 0}}));
    EXPECT_EQ(fetch(s[1]), "");

    // host data goes out as D frames of the pair, no frame above 256 bytes, joined byte for byte
    std::string out(700, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7);
    write(s[0], out);
    ASSERT_TRUE(eventually([&] { return dataSent("N0AAA", "N0BBB").size() == out.size(); }));
    EXPECT_EQ(dataSent("N0AAA", "N0BBB"), out);
    for (const Frame& f : engine.framesOf('D')) {
        EXPECT_LE(f.data.size(), 256u);
        EXPECT_EQ(f.pid, 0xF0);
        EXPECT_EQ(f.port, 0);
    }

    // the far end ends the link
    engine.send(frame('d', 0, "N0BBB", "N0AAA", std::string("*** DISCONNECTED From Station N0BBB\r") + '\0'));
    ASSERT_TRUE(window.waitPost(s[0], agw::kBitState));
    EXPECT_EQ(state(s[0]), std::make_pair(0, 1));
    EXPECT_EQ(state(s[0]), std::make_pair(0, 0));
    EXPECT_EQ(state(s[1]), std::make_pair(1, 0)); // untouched
}

TEST_F(AgwNodeTest, StreamCarriesFarMoreThanItsReceiveBoundOverItsLife) {
    make();
    std::int32_t s = openLinked(1)[0];
    incomingLink(s);
    std::string sent, got;
    for (int i = 0; i < 300; ++i) { // 300 KiB, above the 256 KiB a stream may hold unfetched
        std::string piece(1024, static_cast<char>('A' + i % 26));
        piece[0] = static_cast<char>(i);
        sent += piece;
        engine.send(frame('D', 0, "N0BBB", "N0AAA", piece, 0xF0));
        ASSERT_TRUE(window.waitPost(s, agw::kBitData)) << i;
        got += fetch(s);
    }
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

TEST_F(AgwNodeTest, IncomingSkipsStreamsWithoutApplicationMask) {
    make();
    std::int32_t a = lib->findFreeStream();
    lib->setAppl(a, 2, 0);
    lib->setHandle(a, &window);
    std::int32_t b = lib->findFreeStream();
    lib->setAppl(b, 2, 1);
    lib->setHandle(b, &window);
    ASSERT_TRUE(engine.waitForCount('X', 2));
    incomingLink(b);
    EXPECT_EQ(state(a), std::make_pair(0, 0));
}

TEST_F(AgwNodeTest, NoFreeStreamAnswersBusyAndEndsTheLinkOnceSent) {
    make();
    std::vector<std::int32_t> s = openLinked(1);
    incomingLink(s[0]);
    engine.setCount(1);
    engine.send(frame('C', 0, "N0CCC", "N0AAA", std::string("*** CONNECTED To Station N0CCC\r") + '\0'));
    ASSERT_TRUE(engine.waitFor([](const Frame& f) { return f.kind == 'D' && f.to == "N0CCC"; }));
    EXPECT_EQ(dataSent("N0AAA", "N0CCC"), "*** Busy, no free channel: try later\r");
    // the busy line is still queued: no d yet
    ASSERT_TRUE(engine.waitFor([](const Frame& f) { return f.kind == 'Y' && f.to == "N0CCC"; }));
    EXPECT_TRUE(engine.framesOf('d').empty());
    engine.setCount(0);
    ASSERT_TRUE(engine.waitFor([](const Frame& f) { return f.kind == 'd' && f.to == "N0CCC"; }));
    EXPECT_EQ(engine.framesOf('d')[0].from, "N0AAA");
    EXPECT_EQ(state(s[0]), std::make_pair(1, 0)); // the first link goes on
}

TEST_F(AgwNodeTest, SecondConnectedWithoutDisconnectIsReportedAsBoth) {
    make();
    std::vector<std::int32_t> s = openLinked(1);
    incomingLink(s[0]);
    engine.send(frame('C', 0, "N0BBB", "N0AAA", std::string("*** CONNECTED To Station N0BBB\r") + '\0'));
    ASSERT_TRUE(window.waitPost(s[0], agw::kBitState));
    ASSERT_TRUE(window.waitPost(s[0], agw::kBitState));
    EXPECT_EQ(state(s[0]), std::make_pair(0, 1));
    EXPECT_EQ(state(s[0]), std::make_pair(1, 1));
    EXPECT_EQ(callsign(s[0]), "N0BBB");
}

TEST_F(AgwNodeTest, HostDisconnectWaitsForQueuedFramesThenSendsD) {
    make();
    std::vector<std::int32_t> s = openLinked(1);
    incomingLink(s[0]);
    write(s[0], "73, bye\r");
    engine.setCount(2);
    lib->sessionControl(s[0], 2, 0);
    // reported at once; the link is ended once the engine has sent what it holds
    ASSERT_TRUE(window.waitPost(s[0], agw::kBitState));
    EXPECT_EQ(state(s[0]), std::make_pair(0, 1));
    EXPECT_EQ(lib->txCount(s[0]), 0);
    ASSERT_TRUE(engine.waitForCount('Y', 2));
    EXPECT_TRUE(engine.framesOf('d').empty());
    engine.setCount(0);
    ASSERT_TRUE(engine.waitForKind('d'));
    Frame d = engine.framesOf('d')[0];
    EXPECT_EQ(d.from, "N0AAA");
    EXPECT_EQ(d.to, "N0BBB");
    EXPECT_EQ(dataSent("N0AAA", "N0BBB"), "73, bye\r");
    // the stream takes the next caller although the old link's answer is still to come
    incomingLink(s[0], "N0CCC");
}

TEST_F(AgwNodeTest, TxCountFollowsTheEngineAndIsZeroWhenNotLinked) {
    make();
    std::vector<std::int32_t> s = openLinked(1);
    EXPECT_EQ(lib->txCount(s[0]), 0);
    EXPECT_TRUE(engine.framesOf('Y').empty());
    incomingLink(s[0]);
    engine.setCount(8);
    // The host's thread waits a moment for the answer and otherwise goes on with the count it
    // had; on a loaded machine the first answer may come after that moment.
    EXPECT_TRUE(eventually([&] { return lib->txCount(s[0]) == 8; }));
    ASSERT_TRUE(engine.waitForKind('Y'));
    Frame y = engine.framesOf('Y').back();
    EXPECT_EQ(y.from, "N0AAA");
    EXPECT_EQ(y.to, "N0BBB");
    engine.setCount(0);
    EXPECT_TRUE(eventually([&] { return lib->txCount(s[0]) == 0; }));
    EXPECT_EQ(lib->getFreeBuffs(), 500);
}

TEST_F(AgwNodeTest, SlowCountAnswerDoesNotHoldTheHost) {
    make();
    std::vector<std::int32_t> s = openLinked(1);
    incomingLink(s[0]);
    engine.setCount(5);
    EXPECT_EQ(lib->txCount(s[0]), 5);
    engine.setCount(3, 1000);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(lib->txCount(s[0]), 5); // the last count it had
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, std::chrono::milliseconds(900));
    // asked already: no second wait while that answer is out
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(lib->txCount(s[0]), 5);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    ASSERT_TRUE(engine.waitForCount('Y', 2));
    EXPECT_EQ(engine.framesOf('Y').size(), 2u);
    // the late answer arrives and is used
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(lib->txCount(s[0]), 3);
}

} // namespace
} // namespace agwtest
