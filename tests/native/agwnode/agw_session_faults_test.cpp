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
    sweepSessionFaults(settings(), [this](std::int32_t s, bool& linkUp) { return visit(s, linkUp); });
}

} // namespace
} // namespace agwtest
