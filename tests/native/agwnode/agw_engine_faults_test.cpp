// The engine away, lost and back, and the library going while links are in hand.
#include "tests/native/agwnode/agw_fixture.h"

namespace agwtest {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST_F(AgwNodeTest, EngineNotRunningAtOpeningIsReachedLater) {
    engine.stop();
    make();
    auto t0 = steady_clock::now();
    std::vector<std::int32_t> s = open(2, 130);
    EXPECT_LT(steady_clock::now() - t0, milliseconds(500)); // the opening does not wait for the engine
    ASSERT_TRUE(eventually([&] { return logHas(*lib, "not reachable"); }));
    EXPECT_TRUE(logHas(*lib, "next try in 0.50 s"));
    ASSERT_TRUE(eventually([&] { return logHas(*lib, "next try in 1.00 s"); }, 5000)); // after four quick tries
    engine.restart();
    ASSERT_TRUE(engine.waitForCount('X', 2, 5000)); // the pause is 2 s at most by now
    ASSERT_TRUE(engine.waitForKind('k'));
    incomingLink(s[0]);
}

TEST_F(AgwNodeTest, EngineLostEndsEveryLinkAndRegistersAgainAfterReconnect) {
    make();
    std::vector<std::int32_t> s = openLinked(3, 2);
    lib->setAppl(s[0], 130, 1);
    ASSERT_TRUE(engine.waitForKind('k'));
    incomingLink(s[0]);
    lib->sessionControl(s[1], 1, 0); // at the command level
    ASSERT_TRUE(window.waitPost(s[1], agw::kBitState));
    ASSERT_EQ(state(s[1]), std::make_pair(1, 1));
    engine.clearFrames();

    engine.restart(); // the engine ends and comes back on the same port
    for (std::int32_t st : {s[0], s[1]}) {
        ASSERT_TRUE(window.waitPost(st, agw::kBitState));
        EXPECT_EQ(state(st), std::make_pair(0, 1)) << st;
    }
    EXPECT_EQ(state(s[2]), std::make_pair(0, 0));
    EXPECT_EQ(lib->txCount(s[0]), 0);
    ASSERT_TRUE(engine.waitForCount('X', 2, 5000));
    ASSERT_TRUE(engine.waitForKind('k')); // the monitor toggle starts off on a new connection
    EXPECT_EQ(engine.framesOf('k').size(), 1u);
    EXPECT_TRUE(logHas(*lib, "engine connection lost"));
    incomingLink(s[0]); // and a new link works
}

TEST_F(AgwNodeTest, ConnectionClosesWhenTheLastStreamGoes) {
    make();
    std::vector<std::int32_t> s = openLinked(2);
    lib->deallocateStream(s[0]);
    std::this_thread::sleep_for(milliseconds(1300));
    EXPECT_TRUE(engine.clientConnected());
    lib->deallocateStream(s[1]);
    ASSERT_TRUE(engine.waitForNoClient(3000)); // the engine's client slot is given back
    EXPECT_EQ(engine.connections(), 1);
}

TEST_F(AgwNodeTest, UnloadDuringConnectAndWithLinksUpIsBounded) {
    make();
    std::vector<std::int32_t> s = openLinked(2);
    incomingLink(s[0]);
    lib->sessionControl(s[1], 1, 0);
    write(s[1], "*** Linked to N0HOST\rC N0ZZZ\r");
    ASSERT_TRUE(engine.waitForKind('C'));
    engine.setCount(4, 5000); // a slow engine changes nothing
    auto t0 = steady_clock::now();
    lib->shutdown(false);
    lib.reset();
    EXPECT_LT(steady_clock::now() - t0, milliseconds(2000));
    // the link that was up is ended; the connect in progress cannot be (the engine ignores d then)
    ASSERT_TRUE(engine.waitForKind('d'));
    std::vector<Frame> d = engine.framesOf('d');
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].to, "N0BBB");
    ASSERT_TRUE(engine.waitForNoClient());
}

TEST_F(AgwNodeTest, UnloadWhileTheEngineIsAwayIsBounded) {
    engine.stop();
    make();
    open(1);
    std::this_thread::sleep_for(milliseconds(100));
    auto t0 = steady_clock::now();
    lib.reset();
    EXPECT_LT(steady_clock::now() - t0, milliseconds(2000));
}

TEST_F(AgwNodeTest, DeallocateWithALinkUpDoesNotWait) {
    make();
    std::int32_t s = openLinked(1)[0];
    incomingLink(s);
    engine.setCount(3, 500);
    auto t0 = steady_clock::now();
    lib->deallocateStream(s);
    EXPECT_LT(steady_clock::now() - t0, milliseconds(100));
    EXPECT_EQ(lib->findFreeStream(), s);
}

} // namespace
} // namespace agwtest
