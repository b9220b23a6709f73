// A visit over the engine connection with the running session's socket calls failed one at a
// time by the native fault seam, on every thread: each send, receive and wait of the library's
// engine thread in turn, through the connect, the registrations, a link coming up, data both
// ways and the link's end. A broken send or receive loses the engine connection: the library
// notices, a link that was up is reported down once, and it connects and registers again, so
// that the next visit is served whole. A failed wait only holds the thread back for a moment.
// The sanitizer build's leak check covers what each library leaves behind.
#include "tests/native/agwnode/agw_fixture.h"

namespace agwtest {
namespace {

class AgwSessionFaults : public AgwNodeTest {
protected:
    // Registrations, a link from N0BBB, a line each way and the far end's end of the link;
    // false where the visit was cut short. linkUp tells whether the link came up.
    bool visit(std::int32_t s, bool& linkUp) {
        linkUp = false;
        if (!untilOrCut([&] { return engine.clientConnected() && engine.registrationsOfClient() >= 2; })) return false;
        engine.send(frame('C', 0, "N0BBB", "N0AAA", "*** CONNECTED To Station N0BBB\r" + std::string(1, '\0')));
        if (!postedOrCut(s, agw::kBitState)) return false;
        if (state(s) != std::make_pair(1, 1)) return false;
        linkUp = true;
        engine.send(frame('D', 0, "N0BBB", "N0AAA", "hello node\r", 0xF0));
        if (!postedOrCut(s, agw::kBitData) || fetch(s) != "hello node\r") return false;
        const std::string before = dataSent("N0AAA", "N0BBB");
        write(s, "hello caller\r");
        if (!untilOrCut([&] { return dataSent("N0AAA", "N0BBB") == before + "hello caller\r"; })) return false;
        engine.send(frame('d', 0, "N0BBB", "N0AAA", std::string("*** DISCONNECTED From Station N0BBB\r") + '\0'));
        if (!postedOrCut(s, agw::kBitState)) return false;
        linkUp = false;
        return state(s) == std::make_pair(0, 1);
    }
};

TEST_F(AgwSessionFaults, AVisitWhoseSocketCallsFailAtAnyStepEndsCleanly) {
    int lost = 0; // visits cut short by a lost connection
    for (int n = 1;; ++n) {
        const std::string where = "session call " + std::to_string(n);
        window.clear();
        faultBase = engine.connections();
        plat::setNativeSessionFailureAt(n);
        make();
        const std::int32_t s = open(1)[0];
        bool linkUp = false;
        const bool served = visit(s, linkUp);
        const bool failed = plat::nativeSessionFailureHappened();
        const int calls = plat::nativeSessionCalls();
        plat::setNativeSessionFailureAt(0);

        if (!served) {
            ++lost;
            EXPECT_TRUE(failed) << where << ": nothing failed, yet the visit was cut short";
            EXPECT_TRUE(eventually([&] { return logHas(*lib, "engine connection lost"); })) << where;
            // A link that was up is reported down, once; one that came up unseen, up and down.
            const std::vector<std::int32_t> reports = stateChanges(s);
            if (linkUp)
                EXPECT_EQ(reports, std::vector<std::int32_t>{0}) << where;
            else
                EXPECT_TRUE(reports.empty() || reports == std::vector<std::int32_t>({1, 0})) << where;
            // Connected and registered again: the next visit is served whole.
            ASSERT_TRUE(eventually([&] { return engine.connections() - faultBase > 1; }, 5000)) << where;
            window.clear();
            bool again = false;
            EXPECT_TRUE(visit(s, again)) << where << ": the visit after the lost connection";
        }
        lib->deallocateStream(s);
        lib->shutdown(false);
        lib.reset();
        ASSERT_TRUE(engine.waitForNoClient()) << where;
        if (!failed) {
            std::printf("a visit of %d session calls, each failed in turn: %d visits cut short\n", calls, lost);
            EXPECT_TRUE(served) << where << ": nothing failed, yet the visit was cut short";
            EXPECT_GT(calls, 8) << "the registrations, the link's frames, the data each way and the waits are each a call";
            return;
        }
    }
}

} // namespace
} // namespace agwtest
