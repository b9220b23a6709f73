// The node logic called directly with engine frames (through the AGW engine's codec) and a clock
// the test moves: the limits of links being ended, connect outcomes and the command level,
// without TCP and without pauses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "agwnode/agw_engine_codec.h"
#include "agwnode/agw_node.h"
#include "agwnode/command_level.h"
#include "tests/native/agwnode/scripted_engine.h"

namespace agwtest {
namespace {

using std::chrono::seconds;

const std::string kNul(1, '\0');

class NodeDirect : public ::testing::Test {
protected:
    agw::Clock::time_point clock = agw::Clock::time_point() + seconds(1000);
    agw::NodeLog log;
    agw::NodeSettings settings = [] {
        agw::NodeSettings s;
        s.callsigns = {"N0AAA"};
        s.streams = 2;
        s.logFile = "";
        return s;
    }();
    std::unique_ptr<agw::AgwNode> node;
    std::int32_t s = 1;
    std::vector<std::size_t> wakes; // of the engines, in order

    void make() {
        node.reset(new agw::AgwNode(settings, log, agw::NodeHooks{{}, [this](std::size_t e) { wakes.push_back(e); }},
                                    [this] { return clock; }));
        node->setAppl(1, 2, 1);
        node->setAppl(2, 2, 1);
        node->engineUp(0);
        sent(); // R, X
    }
    // The frames of the commands the node queued since the last call.
    std::vector<Frame> sent() {
        std::vector<agw::EngineCommand> commands;
        node->takeOutbox(0, commands);
        std::vector<Frame> out;
        for (const agw::EngineCommand& c : commands) out.push_back(agw::frameOf(c));
        return out;
    }
    static std::string kinds(const std::vector<Frame>& frames) {
        std::string k;
        for (const Frame& f : frames) k += f.kind;
        return k;
    }
    void tickAfter(seconds dt) {
        clock += dt;
        node->tick(clock);
    }
    void in(const Frame& f) { node->eventIn(0, agw::eventOf(f)); }
    void write(const std::string& data) {
        node->sendMsg(s, reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::int32_t>(data.size()));
    }
    std::string fetch() {
        std::string out;
        for (;;) {
            std::uint8_t b[300];
            std::int32_t len = 0, count = 0;
            node->getMsg(s, b, &len, &count);
            if (len <= 0) return out;
            out.append(reinterpret_cast<char*>(b), static_cast<std::size_t>(len));
        }
    }
    std::pair<std::int32_t, std::int32_t> state() {
        std::int32_t st = -1, ch = -1;
        node->sessionState(s, &st, &ch);
        return {st, ch};
    }
    Frame count(const std::string& own, const std::string& remote, std::int32_t n) {
        Frame y = frame('Y', 0, own, remote);
        y.data = {static_cast<std::uint8_t>(n), 0, 0, 0};
        return y;
    }
    // The host at the command level as N0HOST.
    void atCommandLevel() {
        while (state().second == 1) {
        } // changes of an earlier session
        node->sessionControl(s, 1);
        ASSERT_EQ(state(), std::make_pair(1, 1));
        write("*** Linked to N0HOST\r");
    }
    void linkUp(const std::string& call = "N0BBB") {
        write("C " + call + "\r");
        ASSERT_EQ(kinds(sent()), "C");
        in(frame('C', 0, call, "N0HOST", "*** CONNECTED With Station " + call + "\r" + kNul));
        ASSERT_EQ(fetch(), "*** CONNECTED With Station " + call + "\r");
    }
    bool logHas(const std::string& part) {
        for (const std::string& l : log.recent())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST_F(NodeDirect, DrainEndsWhenTheEngineHasSentAllOrAfterItsLimit) {
    for (bool engineEmpties : {true, false}) {
        make();
        atCommandLevel();
        linkUp();
        node->sessionControl(s, 2); // the host ends the session: the link drains first
        EXPECT_EQ(kinds(sent()), "Y");
        in(count("N0HOST", "N0BBB", 3));
        tickAfter(agw::AgwNode::kDrainLimit - seconds(1));
        std::string k = kinds(sent());
        EXPECT_EQ(k.find('d'), std::string::npos) << k; // only Y polls so far
        EXPECT_NE(k.find('Y'), std::string::npos);
        if (engineEmpties) {
            in(count("N0HOST", "N0BBB", 0));
            EXPECT_EQ(kinds(sent()), "d");
        } else {
            tickAfter(seconds(2));
            EXPECT_EQ(kinds(sent()), "d");
            EXPECT_TRUE(logHas("still 3 frames queued, ended anyway"));
        }
    }
}

TEST_F(NodeDirect, UnansweredEndIsForgottenAfterItsLimit) {
    make();
    atCommandLevel();
    linkUp();
    node->deallocateStream(s);
    node->deallocateStream(2);
    in(count("N0HOST", "N0BBB", 0));
    ASSERT_EQ(kinds(sent()), "Yd");
    EXPECT_TRUE(node->wantsEngine(0)); // the link still needs the connection
    tickAfter(agw::AgwNode::kForgetLimit - seconds(1));
    EXPECT_TRUE(node->wantsEngine(0));
    tickAfter(seconds(2));
    EXPECT_FALSE(node->wantsEngine(0));
    EXPECT_TRUE(logHas("no answer from the engine, forgotten"));
}

TEST_F(NodeDirect, ConnectToAPairStillEndingWaitsForItsEnd) {
    make();
    atCommandLevel();
    linkUp();
    node->sessionControl(s, 2);
    ASSERT_EQ(kinds(sent()), "Y");
    // a new session at once: its connect to the same station waits for the old link
    atCommandLevel();
    write("C N0BBB\rheld\r");
    EXPECT_EQ(kinds(sent()), "");
    EXPECT_EQ(node->txCount(s), 1);
    in(count("N0HOST", "N0BBB", 0));
    EXPECT_EQ(kinds(sent()), "d");
    in(frame('d', 0, "N0BBB", "N0HOST", "*** DISCONNECTED From Station N0BBB\r" + kNul));
    EXPECT_EQ(kinds(sent()), "C");
    EXPECT_EQ(fetch(), ""); // no "Link in use", nothing of the old link
    in(frame('C', 0, "N0BBB", "N0HOST", "*** CONNECTED With Station N0BBB\r" + kNul));
    EXPECT_EQ(fetch(), "*** CONNECTED With Station N0BBB\r");
    std::vector<Frame> d = sent();
    ASSERT_EQ(kinds(d), "D");
    EXPECT_EQ(text(d[0]), "held\r");
}

TEST_F(NodeDirect, WaitForAnEndingPairIsBounded) {
    struct Case {
        std::int32_t engineCount; // what the old link's Y answers say
        const char* framesAtLimit;
    } cases[] = {{4, "d"}, {0, ""}}; // still draining: ended at once; d already out: its answer awaited
    for (const Case& c : cases) {
        make();
        atCommandLevel();
        linkUp();
        node->sessionControl(s, 2);
        in(count("N0HOST", "N0BBB", c.engineCount));
        sent();
        atCommandLevel();
        write("C N0BBB\r");
        tickAfter(agw::AgwNode::kEndWaitLimit + seconds(1));
        std::string k = kinds(sent());
        k.erase(std::remove(k.begin(), k.end(), 'Y'), k.end());
        EXPECT_EQ(k, c.framesAtLimit) << c.engineCount;
        tickAfter(agw::AgwNode::kEndGrace);
        EXPECT_EQ(kinds(sent()), "C") << c.engineCount; // the engine never answered the d: forgotten
        EXPECT_EQ(fetch(), "");
    }
}

TEST_F(NodeDirect, EveryConnectGetsOneOutcomeWithinItsBound) {
    struct Case {
        bool engineHeard;
        const char* outcome;
    } cases[] = {{false, agw::kTextEngineSilent}, {true, agw::kTextConnectTimeout}};
    for (const Case& c : cases) {
        make();
        if (c.engineHeard) in(frame('X', 0, "N0AAA", "", std::string(1, '\1')));
        atCommandLevel();
        write("C N0ZZZ\rlost\r");
        ASSERT_EQ(kinds(sent()), "C");
        tickAfter(seconds(settings.connectTimeout - 1));
        EXPECT_EQ(fetch(), "");
        tickAfter(seconds(2));
        EXPECT_EQ(fetch(), std::string(c.outcome) + "*** 5 bytes not sent\r");
        EXPECT_EQ(state(), std::make_pair(1, 0)); // back at the command level
        // the engine's late answers reach nobody; a late link is ended at once
        in(frame('C', 0, "N0ZZZ", "N0HOST", "*** CONNECTED With Station N0ZZZ\r" + kNul));
        EXPECT_EQ(kinds(sent()), "Y");
        in(count("N0HOST", "N0ZZZ", 0));
        EXPECT_EQ(kinds(sent()), "d");
        in(frame('d', 0, "N0ZZZ", "N0HOST", "*** DISCONNECTED From Station N0ZZZ\r" + kNul));
        EXPECT_EQ(fetch(), "");
        // and the command level goes on
        write("?\r");
        EXPECT_EQ(fetch(), agw::kTextHelp);
    }
}

// The engine's thread sleeps until the node's next deadline: nothing is due a millisecond before
// it, the timer's work is done at it, and none is left once nothing waits.
TEST_F(NodeDirect, TheNextDeadlineIsWhenTickNextHasWork) {
    using std::chrono::milliseconds;
    auto tickAt = [&](agw::Clock::time_point t) {
        clock = t;
        node->tick(clock);
    };
    make();
    EXPECT_FALSE(node->nextDeadline(0)) << "streams open, nothing due";
    atCommandLevel();
    write("C N0ZZZ\r");
    ASSERT_EQ(kinds(sent()), "C");
    auto due = node->nextDeadline(0);
    ASSERT_TRUE(due);
    EXPECT_EQ(*due, clock + seconds(settings.connectTimeout) + milliseconds(1));
    tickAt(*due - milliseconds(1));
    EXPECT_EQ(fetch(), "");
    tickAt(*due);
    EXPECT_EQ(fetch(), agw::kTextEngineSilent) << "the connect's time-out";

    due = node->nextDeadline(0); // the abandoned connect, forgotten if the engine never answers
    ASSERT_TRUE(due);
    EXPECT_EQ(*due, clock + agw::AgwNode::kForgetLimit + milliseconds(1));
    tickAt(*due - milliseconds(1));
    EXPECT_FALSE(logHas("forgotten"));
    tickAt(*due);
    EXPECT_TRUE(logHas("forgotten"));
    EXPECT_FALSE(node->nextDeadline(0));

    linkUp();
    EXPECT_FALSE(node->nextDeadline(0)) << "a quiet link";
    node->sessionControl(s, 2); // it drains: its count asked again until it is 0 or the limit
    ASSERT_EQ(kinds(sent()), "Y");
    in(count("N0HOST", "N0BBB", 3));
    due = node->nextDeadline(0);
    ASSERT_TRUE(due);
    EXPECT_GT(*due, clock);
    tickAt(*due - milliseconds(1));
    EXPECT_EQ(kinds(sent()), "");
    tickAt(*due);
    EXPECT_EQ(kinds(sent()), "Y");
}

TEST_F(NodeDirect, TheFetchThatLetsAHeldBackLinkGoOnWakesItsEngine) {
    make();
    in(frame('C', 0, "N0BBB", "N0AAA", "*** CONNECTED To Station N0BBB\r" + kNul));
    fetch();
    const std::size_t total = agw::kBacklogHoldAbove + 1000;
    in(frame('D', 0, "N0BBB", "N0AAA", std::string(total, 'x')));
    wakes.clear();
    std::size_t left = total, leftAtWake = 0;
    for (;;) {
        std::uint8_t b[300];
        std::int32_t len = 0, count = 0;
        node->getMsg(s, b, &len, &count);
        if (len <= 0) break;
        left -= static_cast<std::size_t>(len);
        if (wakes.size() == 1 && leftAtWake == 0) leftAtWake = left;
    }
    EXPECT_EQ(wakes, std::vector<std::size_t>{0}) << "once, when the backlog falls below the bound";
    EXPECT_LT(leftAtWake, agw::kBacklogFreeBelow);
    EXPECT_GE(leftAtWake + agw::kMessagePiece, agw::kBacklogFreeBelow);
}

TEST_F(NodeDirect, AResetEndsTheSessionAndDropsWhatTheHostWroteForTheOldOne) {
    make();
    in(frame('C', 0, "N0BBB", "N0AAA", "*** CONNECTED To Station N0BBB\r" + kNul));
    ASSERT_EQ(state(), std::make_pair(1, 1));
    write("in the outbox\r");
    node->pauseLinkData(0, 0, "N0AAA", "N0BBB", true); // an engine of our own takes no more for now
    write("in the link's queue\r");
    in(frame('C', 0, "N0BBB", "N0AAA", "*** CONNECTED With Station N0BBB\r" + kNul)); // the reset
    EXPECT_EQ(state(), std::make_pair(0, 1));
    EXPECT_EQ(state(), std::make_pair(1, 1));
    EXPECT_TRUE(logHas("link reset by N0BBB"));
    EXPECT_EQ(kinds(sent()), "") << "nothing of the old session on the new one";
    node->pauseLinkData(0, 0, "N0AAA", "N0BBB", false);
    write("new\r");
    auto frames = sent();
    ASSERT_EQ(kinds(frames), "D");
    EXPECT_EQ(text(frames[0]), "new\r");
}

TEST_F(NodeDirect, TheHostReadsTheEndOfItsConnectInThePacketEnginesWords) {
    // Every kind of engine tells only why the link ended; the node words it for the host.
    const struct {
        agw::LinkDownReason reason;
        const char* text;
    } cases[] = {
        {agw::LinkDownReason::Ended, "*** DISCONNECTED From Station N0BBB\r"},
        {agw::LinkDownReason::RetriesExceeded, "*** DISCONNECTED RETRYOUT With N0BBB\r"},
        {agw::LinkDownReason::Refused, "*** DISCONNECTED From Station N0BBB: refused (DM)\r"},
    };
    for (const auto& c : cases) {
        make();
        atCommandLevel();
        write("C N0BBB\r");
        ASSERT_EQ(kinds(sent()), "C");
        agw::EngineEvent down;
        down.kind = agw::EngineEvent::Kind::LinkDown;
        ASSERT_TRUE(ax25link::parseAddress("N0HOST", down.own));
        ASSERT_TRUE(ax25link::parseAddress("N0BBB", down.remote));
        down.reason = c.reason;
        node->eventIn(0, down);
        EXPECT_EQ(fetch(), c.text);
    }
}

TEST_F(NodeDirect, TheOutboxBoundCountsEachCommandAsAnAgwFrameAndWhatAResetLeavesInIt) {
    settings.outboxKib = 8;
    make();
    auto count = [](const std::vector<Frame>& frames, char kind) {
        return std::count_if(frames.begin(), frames.end(), [kind](const Frame& f) { return f.kind == kind; });
    };
    // A UI frame of 200 bytes counts 236 (an AGW frame's header besides): 34 of them stay below
    // 8 KiB, the 35th reaches it, the rest are dropped.
    const std::vector<std::uint8_t> ui(200, 'u');
    for (int i = 0; i < 40; ++i) node->sendRaw(1, ui.data(), static_cast<std::int32_t>(ui.size()));
    EXPECT_EQ(count(sent(), 'K'), 35);
    // Data fills the outbox (256 bytes a command, 292 counted: 29 of them) and waits in the link
    // beyond; a reset takes the old session's data out, and its room is free again.
    atCommandLevel();
    linkUp();
    write(std::string(16 * 1024, 'd'));
    node->sendRaw(1, ui.data(), static_cast<std::int32_t>(ui.size()));
    in(frame('C', 0, "N0BBB", "N0HOST", "*** CONNECTED With Station N0BBB\r" + kNul));
    node->sendRaw(1, ui.data(), static_cast<std::int32_t>(ui.size()));
    const std::vector<Frame> after = sent();
    EXPECT_EQ(count(after, 'D'), 0);
    EXPECT_EQ(count(after, 'K'), 1);
}

TEST_F(NodeDirect, CommandLevelByFrames) {
    make();
    atCommandLevel();
    write("C 1 N0BBB V N0DDD\r");
    std::vector<Frame> v = sent();
    ASSERT_EQ(kinds(v), "v");
    EXPECT_EQ(v[0].from, "N0HOST");
    in(frame('d', 0, "N0BBB", "N0HOST", "*** DISCONNECTED RETRYOUT With N0BBB\r" + kNul));
    EXPECT_EQ(fetch(), "*** DISCONNECTED RETRYOUT With N0BBB\r");
    linkUp();
    write("D\r");
    write("B");
    std::vector<Frame> d = sent();
    ASSERT_EQ(kinds(d), "DD");
    EXPECT_EQ(text(d[0]) + text(d[1]), "D\rB");
    // another stream of ours holds the pair: that one is a real refusal
    node->setAppl(2, 2, 1);
    s = 2;
    atCommandLevel();
    write("C N0BBB\r");
    EXPECT_EQ(fetch(), agw::kTextLinkInUse);
    EXPECT_EQ(kinds(sent()), "");
}

} // namespace
} // namespace agwtest
