// The hidden window's messages, received data, session reports, I on channel 0 and the poll,
// driven straight through the fake window; the sessions a host sees in both modes are scenarios
// in tests/scenarios/zel/node_sessions_test.cpp.
#include "tests/native/zel/zel_fixture.h"

#include "zel/node_events.h"

using namespace zeltest;
using Calls = std::vector<std::string>;

namespace {

// --- window procedure ---

TEST_F(NodeDriver, OnlyTheLowByteOfTheSecondParameterCounts) {
    // Only channel 2 is connected, so the poll that ends each node message reads stream 2 alone,
    // even though the messages name stream 1.
    open(2, 2);
    connected(2);
    // The bits work independently: 2 fetches data and 4 asks for the session state. 0x106 has the
    // low byte 6 = 4 + 2 and does both, data first; 0x100 has the low byte 0 and, like 0xF8,
    // leaves only the poll.
    struct Case {
        std::intptr_t bits;
        Calls calls;
    } cases[] = {
        {0x100, {"TXCount(2)", "GetFreeBuffs()"}},
        {0, {"TXCount(2)", "GetFreeBuffs()"}},
        {0xF8, {"TXCount(2)", "GetFreeBuffs()"}},
        {0x106, {"GetMsg(1)", "SessionState(1)", "TXCount(2)", "GetFreeBuffs()"}},
        {0x4, {"SessionState(1)", "TXCount(2)", "GetFreeBuffs()"}},
        {0x2, {"GetMsg(1)", "TXCount(2)", "GetFreeBuffs()"}},
    };
    for (auto& c : cases) {
        SimClearCalls();
        EXPECT_EQ(0, dispatch(nodeMessage(), 1, c.bits));
        EXPECT_EQ(c.calls, calls()) << std::hex << c.bits;
    }
}

TEST_F(NodeDriver, ATimerTickOfAnyNumberRunsThePollAndOtherMessagesGoToTheDefault) {
    open(2, 2);
    connected(1);
    for (std::uintptr_t id : {1u, 2u, 77u}) {
        SimClearCalls();
        EXPECT_EQ(0, dispatch(plat::kTimerMessage, id, 0));
        EXPECT_EQ(Calls({"TXCount(1)", "GetFreeBuffs()"}), calls()) << id;
    }
    SimClearCalls();
    int before = plat::fakeDefaultProcCalls();
    dispatch(0x0010 /* WM_CLOSE */, 0, 0);
    dispatch(0x0400 /* WM_USER */, 1, 2);
    EXPECT_EQ(before + 2, plat::fakeDefaultProcCalls());
    EXPECT_TRUE(calls().empty());
}

TEST_F(NodeDriver, TheTimerRunsThePollOnTheHiddenWindow) {
    open(1, 1);
    connected(1);
    // The count of 3 differs from the one reported while connecting, so the single tick yields a
    // status event.
    SimSetTxCount(1, 3);
    EXPECT_EQ(1, plat::fakeTick(hidden()));
    auto e = events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(3, statusOf(e[0]).pendingFrames);
}

TEST_F(NodeDriver, WithNoPortOpenMessagesAndTicksQueueNothing) {
    open(1, 1);
    // Kept before the close, which sets the global handle to null.
    plat::Window window = hidden();
    ASSERT_EQ(1, CloseKivDriver(0));
    SimClearCalls();
    // Straight into the procedure: the released window receives nothing any more.
    zel::nodeWindowProc(window, nodeMessage(), 1, 7);
    zel::nodeWindowProc(window, plat::kTimerMessage, 1, 0);
    // The 7 asks for the monitor, data and session passes at once (1 + 2 + 4), yet without a port
    // only the monitor fetch reaches the node, and the timer message adds no call.
    EXPECT_EQ(Calls({"GetRaw(1)"}), calls()); // the monitor pass fetches, finds no port, drops
    EXPECT_TRUE(host.notifications().empty());
}

// --- received data ---

TEST_F(NodeDriver, ReceivedMessagesBecomeDataEventsInTheirOrder) {
    open(2, 2);
    SimQueueMessageAs(2, "one\r", 4, INT32_MIN, INT32_MIN); // counts 2, 1, 0 in turn
    SimQueueMessageAs(2, "two\r", 4, INT32_MIN, INT32_MIN);
    SimQueueMessageAs(2, "three\r", 6, INT32_MIN, INT32_MIN);
    // One signal drains the stream: fetching goes on while the count returned with a message is
    // above zero, here 2, 1 and then 0, so there is no fourth fetch. No poll follows because no
    // channel is connected.
    nodeSignal(2, 2);
    EXPECT_EQ(Calls({"GetMsg(2)", "GetMsg(2)", "GetMsg(2)"}), calls());
    auto e = events();
    ASSERT_EQ(3u, e.size());
    const char* texts[] = {"one\r", "two\r", "three\r"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(KIV_KIND_DATA, e[i].kind);
        EXPECT_EQ(2, e[i].channel);
        EXPECT_EQ(texts[i], e[i].data);
    }
}

TEST_F(NodeDriver, AMessageCountAboveZeroFetchesAgainWhateverTheLength) {
    open(1, 1);
    // The last two arguments are the length and the count that the node reports. Length 0 with
    // count 2 and length -4 with count 1 give no event but keep the loop going; length 2 with
    // count 0 gives the event and ends it.
    SimQueueMessageAs(1, nullptr, 0, 0, 2);
    SimQueueMessageAs(1, "ab", 2, -4, 1);
    SimQueueMessageAs(1, "cd", 2, 2, 0);
    nodeSignal(1, 2);
    EXPECT_EQ(Calls({"GetMsg(1)", "GetMsg(1)", "GetMsg(1)"}), calls());
    auto e = events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ("cd", e[0].data);
}

// A channel without a stream stores 0, so a message for stream 0 matches channel 3, the lower of
// the two such channels.
TEST_F(NodeDriver, StreamZeroFindsTheFirstChannelWithoutAStream) {
    open(4, 2); // channels 3 and 4 hold no stream
    SimQueueMessageAs(0, "zero", 4, INT32_MIN, INT32_MIN);
    nodeSignal(0, 2);
    auto e = events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(3, e[0].channel);
    auto* port = zel::currentNodePort();
    EXPECT_EQ(1, zel::channelOfStream(port, 1));
    EXPECT_EQ(3, zel::channelOfStream(port, 0));
    // 255 is the node's answer when no stream is free. It is stored as 0, so looking it up finds
    // no channel.
    EXPECT_EQ(-1, zel::channelOfStream(port, 255));
    EXPECT_EQ(-1, zel::channelOfStream(port, -1));
}

// --- session reports ---

TEST_F(NodeDriver, AConnectionIsReportedWithTheCallsignCutAfterNineCharacters) {
    open(3, 3);
    SimConnect(3, "ABCDEFGHIJKL");
    // The status event comes from the poll that runs after the report within the same message,
    // which is why its state code is already 1.
    deliver();
    EXPECT_EQ(Calls({"SessionState(3)", "GetCallsign(3)", "TXCount(3)", "GetFreeBuffs()"}), calls());
    auto e = events();
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(KIV_KIND_COMMAND, e[0].kind);
    EXPECT_EQ(3, e[0].channel);
    EXPECT_EQ("(3) CONNECTED to ABCDEFGHI", e[0].data);
    EXPECT_EQ(KIV_KIND_STATUS, e[1].kind);
    EXPECT_EQ(1, statusOf(e[1]).stateCode);
    EXPECT_EQ(1, channel(3).state);
}

// The flag is compared as a whole number: 0x101 has the low byte 1 and still does not count. After
// an ignored report neither the callsign nor the send queue is read, as the channel stays
// unconnected.
TEST_F(NodeDriver, OnlyChangeFlagOneIsReported) {
    open(1, 1);
    for (int32_t change : {0, 2, -1, 0x101}) {
        SimClearCalls();
        SimSetSession(1, 1, change, "G4XYZ", 5);
        nodeSignal(1, 4);
        EXPECT_EQ(Calls({"SessionState(1)"}), calls()) << change;
        EXPECT_TRUE(events().empty()) << change;
        EXPECT_EQ(0, channel(1).state);
    }
}

TEST_F(NodeDriver, EveryStateButOneIsADisconnection) {
    open(2, 2);
    // 257 is 0x101, so a state cut to its low byte would wrongly pass for 1, connected.
    for (int32_t state : {0, 2, -1, 257}) {
        // Each round needs a new session because the round before ended its own. The helper also
        // drains the connection's events, which leaves only the disconnection to read.
        connected(1);
        ASSERT_EQ(1, channel(1).state);
        SimSetSession(1, state, 1, nullptr, 0);
        nodeSignal(1, 4);
        EXPECT_EQ(Calls({"SessionState(1)"}), calls()) << state; // not polled any more
        auto e = events();
        ASSERT_EQ(1u, e.size()) << state;
        EXPECT_EQ("(1) DISCONNECTED fm ZEL", e[0].data);
        EXPECT_EQ(0, channel(1).state);
    }
}

TEST_F(NodeDriver, ADisconnectionRestoresThePortCallsignAndReportsNoStatus) {
    open(3, 3);
    connected(3);
    EXPECT_EQ(0, command(3, "I  SPECIAL"));
    EXPECT_STREQ("SPECIAL", channel(3).callsign);
    SimDisconnect(3);
    deliver();
    auto e = events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ("(3) DISCONNECTED fm ZEL", e[0].data);
    EXPECT_STREQ("N0CALL", channel(3).callsign);
    EXPECT_EQ(1, channel(3).status.lastStateCode); // kept from the last report
}

// The poll compares with the last status it reported, and a disconnection does not clear that. The
// second session brings the same state code 1 and the same count, so only the connection is
// reported until the count rises to 1.
TEST_F(NodeDriver, ASecondSessionReportsNoStatusUnlessItsCountChanged) {
    open(1, 1);
    connected(1);
    SimDisconnect(1);
    deliver();
    events();
    SimConnect(1, "G4XYZ");
    deliver();
    auto e = events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(KIV_KIND_COMMAND, e[0].kind);
    SimSetTxCount(1, 1);
    plat::fakeTick(hidden());
    e = events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(KIV_KIND_STATUS, e[0].kind);
}

// What the host sees of these reports is a scenario of both modes (tests/scenarios/zel/); here
// the channel table itself, channel 0 included.
TEST_F(NodeDriver, SessionReportsForUnknownStreamsChangeNoChannel) {
    open(2, 2);
    SimSetSession(50, 1, 1, "G4XYZ", 5);
    nodeSignal(50, 4);
    SimSetSession(50, 0, 1, nullptr, 0);
    nodeSignal(50, 4);
    // Both reports still reach the host as events; only the table has no entry to change.
    ASSERT_EQ(2u, events().size());
    for (int c = 0; c <= 2; ++c) {
        EXPECT_EQ(0, channel(c).state);
        EXPECT_STREQ(c ? "N0CALL" : "", channel(c).callsign);
    }
}

// --- commands ---

TEST_F(NodeDriver, IReachesChannelZeroButNoChannelOutsideTheTable) {
    open(2, 2);
    EXPECT_EQ(0, command(0, "I PORT"));
    EXPECT_STREQ("PORT", channel(0).callsign);
    for (int32_t ch : {-1, 3, 100000}) EXPECT_EQ(0, command(ch, "I FAR"));
    for (int c = 1; c <= 2; ++c) EXPECT_STREQ("N0CALL", channel(c).callsign);
    // The port command sets channel 0 although the third argument is 5, a number outside the
    // table.
    EXPECT_EQ(0, StatKivDriver(0, KIV_STAT_PORT_COMMAND, 5, const_cast<char*>("I ZERO"), 0));
    EXPECT_STREQ("ZERO", channel(0).callsign);
}

// --- the poll ---

TEST_F(NodeDriver, ThePollReportsChangesOfTheSendQueueWithTagZero) {
    open(3, 3);
    connected(1);
    connected(3);
    SimSetFreeBuffers(37);
    // A report depends on the last count reported for the channel: the first 2 is news, a second 2
    // is not, and falling to 0 is news again.
    struct Step {
        int32_t count;
        bool report;
    } steps[] = {{2, true}, {2, false}, {0, true}, {0, false}, {7, true}};
    for (auto& s : steps) {
        SimSetTxCount(3, s.count);
        SimClearCalls();
        dispatch(plat::kTimerMessage, 1, 0);
        // Channel 2 is not connected and is skipped. The free buffers are read again for each
        // connected channel, whether or not a report follows. Channel 1's count never changes, so
        // the events are channel 3's.
        EXPECT_EQ(Calls({"TXCount(1)", "GetFreeBuffs()", "TXCount(3)", "GetFreeBuffs()"}), calls());
        auto e = events();
        ASSERT_EQ(s.report ? 1u : 0u, e.size()) << s.count;
        if (s.report) {
            EXPECT_EQ(3, e[0].channel);
            EXPECT_EQ(s.count, statusOf(e[0]).pendingFrames);
            EXPECT_EQ(37, statusOf(e[0]).freeBuffers);
            EXPECT_EQ(0, statusOf(e[0]).hostTag);
        }
    }
}

// --- monitored frames ---

TEST_F(NodeDriver, AFrameTooShortEndsThePassAndLeavesTheRestWithTheNode) {
    open(1, 1);
    auto frame = zel32::monitorUiFrame(1, "BEACON", "N0SIM", {}, "x");
    // The reported count of 2 would make a data pass fetch again, but this frame stops the monitor
    // pass at once: one GetRaw is logged and the second frame stays queued.
    SimQueueFrameAs(1, frame.data(), 21, 21, 2); // both addresses, no control field
    SimQueueFrameAs(1, frame.data(), static_cast<int32_t>(frame.size()), INT32_MIN, INT32_MIN);
    nodeSignal(1, 1);
    EXPECT_EQ(Calls({"GetRaw(1)"}), calls());
    EXPECT_TRUE(events().empty());
    nodeSignal(1, 1); // the next monitor message fetches the frame left waiting
    ASSERT_EQ(1u, events().size());
}

TEST_F(NodeDriver, AMonitorLengthAboveTheBufferIsBounded) {
    open(1, 1);
    std::vector<uint8_t> frame = zel32::monitorUiFrame(1, "BEACON", "N0SIM", {}, "");
    frame.resize(500, 'y');
    // Even bounded to 500 bytes, the frame would carry 500 - 23 = 477 bytes of text, over the
    // limit of the push, so no event appears.
    for (int32_t reported : {501, 600, 100000, INT32_MAX}) {
        SimQueueFrameAs(1, frame.data(), 500, reported, 0);
        nodeSignal(1, 1);
        auto e = events();
        // At most what the buffer holds; the push refuses more than 256 bytes.
        EXPECT_TRUE(e.empty()) << reported;
    }
    // 23 bytes come before the text, so a length of 279 leaves exactly 256 bytes, the longest text
    // that still becomes an event.
    SimQueueFrameAs(1, frame.data(), 500, 23 + 256, 0);
    nodeSignal(1, 1);
    auto e = events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(std::string(256, 'y'), e[0].data);
}

} // namespace
