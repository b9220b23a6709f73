// The hidden window's messages, received data, session reports, commands, writes and the poll.
#include "tests/native/zel/zel_fixture.h"

#include "zel/node_events.h"

using namespace zeltest;
using Calls = std::vector<std::string>;

namespace {

// --- window procedure ---

TEST_F(NodeDriver, ANodeMessageRunsMonitorThenDataThenStateThenThePoll) {
    open(3, 3);
    connected(1);
    parameter("M 1");
    SimClearCalls();
    SimQueueFrameAs(2, nullptr, 0, 0, 0); // an empty frame: one GetRaw, nothing decoded
    SimQueueMessageAs(2, "hi", 2, INT32_MIN, INT32_MIN);
    SimSetSession(2, 1, 1, "G4XYZ", 5);
    nodeSignal(2, 7);
    EXPECT_EQ(Calls({"GetRaw(2)", "GetMsg(2)", "SessionState(2)", "GetCallsign(2)", "TXCount(1)", "GetFreeBuffs()",
                     "TXCount(2)", "GetFreeBuffs()"}),
              calls());
}

TEST_F(NodeDriver, OnlyTheLowByteOfTheSecondParameterCounts) {
    open(2, 2);
    connected(2);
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
    SimSetTxCount(1, 3);
    EXPECT_EQ(1, plat::fakeTick(hidden()));
    auto e = events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(3, statusOf(e[0]).pendingFrames);
}

TEST_F(NodeDriver, WithNoPortOpenMessagesAndTicksQueueNothing) {
    open(1, 1);
    plat::Window window = hidden();
    ASSERT_EQ(1, CloseKivDriver(0));
    SimClearCalls();
    // Straight into the procedure: the released window receives nothing any more.
    zel::nodeWindowProc(window, nodeMessage(), 1, 7);
    zel::nodeWindowProc(window, plat::kTimerMessage, 1, 0);
    EXPECT_EQ(Calls({"GetRaw(1)"}), calls()); // the monitor pass fetches, finds no port, drops
    EXPECT_TRUE(host.posts().empty());
}

// --- received data ---

TEST_F(NodeDriver, ReceivedMessagesBecomeDataEventsInTheirOrder) {
    open(2, 2);
    SimQueueMessageAs(2, "one\r", 4, INT32_MIN, INT32_MIN); // counts 2, 1, 0 in turn
    SimQueueMessageAs(2, "two\r", 4, INT32_MIN, INT32_MIN);
    SimQueueMessageAs(2, "three\r", 6, INT32_MIN, INT32_MIN);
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

TEST_F(NodeDriver, ReceivedLengthsOutsideAnEventAreNotPassedOn) {
    open(1, 1);
    std::string full(300, 'x');
    struct Case {
        int32_t bytes, reported;
        bool event;
    } cases[] = {{0, 0, false},     {1, 1, true},         {256, 256, true}, {257, 257, false},        {300, 300, false},
                 {300, 301, false}, {300, 100000, false}, {5, -1, false},   {5, INT32_MIN + 1, false}};
    for (auto& c : cases) {
        SimQueueMessageAs(1, full.data(), c.bytes, c.reported, 0);
        nodeSignal(1, 2);
        auto e = events();
        ASSERT_EQ(c.event ? 1u : 0u, e.size()) << c.reported;
        if (c.event) {
            EXPECT_EQ(std::string(static_cast<size_t>(c.reported), 'x'), e[0].data);
        }
    }
}

TEST_F(NodeDriver, AMessageCountAboveZeroFetchesAgainWhateverTheLength) {
    open(1, 1);
    SimQueueMessageAs(1, nullptr, 0, 0, 2);
    SimQueueMessageAs(1, "ab", 2, -4, 1);
    SimQueueMessageAs(1, "cd", 2, 2, 0);
    nodeSignal(1, 2);
    EXPECT_EQ(Calls({"GetMsg(1)", "GetMsg(1)", "GetMsg(1)"}), calls());
    auto e = events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ("cd", e[0].data);
}

TEST_F(NodeDriver, DataForAStreamNoChannelHoldsGoesToChannelMinusOne) {
    open(2, 2);
    SimQueueMessageAs(42, "stray", 5, INT32_MIN, INT32_MIN);
    nodeSignal(42, 2);
    auto e = events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(-1, e[0].channel);
    EXPECT_EQ("stray", e[0].data);
    auto posts = host.posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(0xFFFFu, static_cast<uint32_t>(posts.back().lParam) >> 16);
}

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
    EXPECT_EQ(-1, zel::channelOfStream(port, 255));
    EXPECT_EQ(-1, zel::channelOfStream(port, -1));
}

// --- session reports ---

TEST_F(NodeDriver, AConnectionIsReportedWithTheCallsignCutAfterNineCharacters) {
    open(3, 3);
    SimConnect(3, "ABCDEFGHIJKL");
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

TEST_F(NodeDriver, ACallsignFillingAllTwentyBytesStaysWithinTheBuffer) {
    open(1, 1);
    char call[20];
    std::memset(call, 'W', sizeof call); // no NUL anywhere
    SimSetSession(1, 1, 1, call, 20);
    nodeSignal(1, 4);
    auto e = events();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ("(1) CONNECTED to WWWWWWWWW", e[0].data);
}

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
    for (int32_t state : {0, 2, -1, 257}) {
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

TEST_F(NodeDriver, SessionReportsForUnknownStreamsGoToChannelMinusOneAndChangeNoChannel) {
    open(2, 2);
    SimSetSession(50, 1, 1, "G4XYZ", 5);
    nodeSignal(50, 4);
    SimSetSession(50, 0, 1, nullptr, 0);
    nodeSignal(50, 4);
    auto e = events();
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(-1, e[0].channel);
    EXPECT_EQ("(-1) CONNECTED to G4XYZ", e[0].data);
    EXPECT_EQ(-1, e[1].channel);
    EXPECT_EQ("(-1) DISCONNECTED fm ZEL", e[1].data);
    for (int c = 0; c <= 2; ++c) {
        EXPECT_EQ(0, channel(c).state);
        EXPECT_STREQ(c ? "N0CALL" : "", channel(c).callsign);
    }
}

// --- commands ---

TEST_F(NodeDriver, CStartsASessionAndAnnouncesTheLink) {
    open(2, 2);
    for (const char* text : {"C", "c", "C N0XYZ via RELAY", "C\t"}) {
        SimClearCalls();
        EXPECT_EQ(1, command(1, text)) << text;
        EXPECT_EQ(Calls({"SessionControl(1,1,0)", "SendMsg(1,\"*** Linked to N0CALL\\r\")"}), calls()) << text;
    }
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(0, channel(1).state); // only the node's report connects it
}

TEST_F(NodeDriver, CAndDOutsideTheConnectionChannelsCallNothing) {
    open(2, 2);
    connected(1);
    for (int32_t ch : {0, -1, 3, 1000, INT32_MIN}) {
        EXPECT_EQ(0, command(ch, "C")) << ch;
        EXPECT_EQ(0, command(ch, "D")) << ch;
        EXPECT_EQ(0, command(ch, "d")) << ch;
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(NodeDriver, DAsksTheNodeOnlyForAConnectedChannel) {
    open(2, 2);
    EXPECT_EQ(0, command(2, "D"));
    EXPECT_TRUE(calls().empty());
    connected(2);
    EXPECT_EQ(1, command(2, "d"));
    EXPECT_EQ(Calls({"SessionControl(2,2,0)"}), calls());
    EXPECT_EQ(1, channel(2).state); // falls when the node reports the end
}

TEST_F(NodeDriver, ISetsTheAnnouncedCallsignToItsFirstNineCharacters) {
    open(2, 2);
    struct Case {
        std::string text, callsign;
    } cases[] = {
        {"I   ABCDEFGHIJKL", "ABCDEFGHI"},
        {"i G4XYZ", "G4XYZ"},
        {"I", ""},
        {"I    ", ""},
        {"I123456789", "123456789"},
        {"I " + std::string(254, 'Q'), "QQQQQQQQQ"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(0, command(2, c.text)) << c.text;
        EXPECT_EQ(c.callsign, channel(2).callsign) << c.text;
        SimClearCalls();
        ASSERT_EQ(1, command(2, "C"));
        EXPECT_EQ("SendMsg(2,\"*** Linked to " + c.callsign + "\\r\")", calls().back());
    }
    // Too long for a command: refused before the interpreter.
    std::string tooLong = "I " + std::string(298, 'Z');
    EXPECT_EQ(0, command(2, tooLong));
    EXPECT_EQ(0, StatKivDriver(0, KIV_STAT_COMMAND, 2, const_cast<char*>(tooLong.c_str()), 0));
    EXPECT_STREQ("QQQQQQQQQ", channel(2).callsign);
}

TEST_F(NodeDriver, IReachesChannelZeroButNoChannelOutsideTheTable) {
    open(2, 2);
    EXPECT_EQ(0, command(0, "I PORT"));
    EXPECT_STREQ("PORT", channel(0).callsign);
    for (int32_t ch : {-1, 3, 100000}) EXPECT_EQ(0, command(ch, "I FAR"));
    for (int c = 1; c <= 2; ++c) EXPECT_STREQ("N0CALL", channel(c).callsign);
    EXPECT_EQ(0, StatKivDriver(0, KIV_STAT_PORT_COMMAND, 5, const_cast<char*>("I ZERO"), 0));
    EXPECT_STREQ("ZERO", channel(0).callsign);
}

TEST_F(NodeDriver, OtherLettersDoNothing) {
    open(1, 1);
    for (const char* text : {"X", "Q 5", " C", "\x01", "7"}) EXPECT_EQ(0, command(1, text)) << text;
    EXPECT_TRUE(calls().empty());
}

// --- writes and the poll ---

TEST_F(NodeDriver, ADataWriteGoesToTheStreamAndIsReportedWithTheHostsTag) {
    open(2, 2);
    connected(2);
    const std::string bytes("line one\rline\x00two\r", 18);
    int32_t tag = 5;
    EXPECT_EQ(1, WriteKivDriver(0, KIV_KIND_DATA, 2, bytes.data(), static_cast<int32_t>(bytes.size()), &tag));
    EXPECT_EQ(Calls({"SendMsg(2,\"line one\\rline\\x00two\\r\")", "GetFreeBuffs()"}), calls());
    auto e = events();
    ASSERT_EQ(1u, e.size());
    KivChannelStatus s = statusOf(e[0]);
    EXPECT_EQ(KIV_KIND_STATUS, e[0].kind);
    EXPECT_EQ(2, e[0].channel);
    EXPECT_EQ(0, s.pendingFrames);
    EXPECT_EQ(1, s.stateCode);
    EXPECT_EQ(100, s.freeBuffers);
    EXPECT_EQ(5, s.hostTag);
    EXPECT_EQ(0, s.reserved1);
    EXPECT_EQ(0, s.reserved2);
    // The next poll reports only when the count changed, and with tag 0.
    plat::fakeTick(hidden());
    EXPECT_TRUE(events().empty());
    SimSetTxCount(2, 1);
    plat::fakeTick(hidden());
    e = events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(0, statusOf(e[0]).hostTag);
}

TEST_F(NodeDriver, ADataWriteToAChannelNotConnectedIsDropped) {
    open(2, 2);
    int32_t tag = 9;
    for (int32_t ch : {0, 1}) EXPECT_EQ(1, WriteKivDriver(0, KIV_KIND_DATA, ch, "x", 1, &tag)) << ch;
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(NodeDriver, ThePollReportsChangesOfTheSendQueueWithTagZero) {
    open(3, 3);
    connected(1);
    connected(3);
    SimSetFreeBuffers(37);
    struct Step {
        int32_t count;
        bool report;
    } steps[] = {{2, true}, {2, false}, {0, true}, {0, false}, {7, true}};
    for (auto& s : steps) {
        SimSetTxCount(3, s.count);
        SimClearCalls();
        dispatch(plat::kTimerMessage, 1, 0);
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

TEST_F(NodeDriver, AnUnprotoWriteReachesSendRawOnTheNodePort) {
    SimAddStreams(1, 1);
    KivPortConfig c = nodeConfig(1, "N0CALL", 3);
    ASSERT_EQ(1, OpenKivDriver(kHostPort, host.window(), &c));
    SimClearCalls();
    KivFrameHeader h{};
    std::strcpy(h.destination, "CQ");
    std::strcpy(h.source, "N0CALL");
    EXPECT_EQ(1, WriteKivDriver(0, KIV_KIND_UNPROTO, 0, "hi", 2, &h));
    // C Q, N 0 C A L L with SSID 0 and the extension bit, UI, PID F0, "hi".
    EXPECT_EQ(Calls({"SendRaw(3,86a24040404060"
                     "9c608682989861"
                     "03f06869,18)"}),
              calls());
    std::strcpy(h.via, "port 2 RELAY");
    EXPECT_EQ(1, WriteKivDriver(0, KIV_KIND_UNPROTO, 0, "hi", 2, &h));
    EXPECT_EQ(0u, calls().back().rfind("SendRaw(2,", 0));
    EXPECT_EQ(1, WriteKivDriver(0, KIV_KIND_UNPROTO, 0, "hi", 2, nullptr)); // no header: nothing sent
    EXPECT_EQ(0, WriteKivDriver(0, KIV_KIND_UNPROTO, 0, "hi", 0, &h));
    EXPECT_EQ(2u, calls().size());
    EXPECT_TRUE(events().empty());
}

// --- monitored frames ---

TEST_F(NodeDriver, MonitoredFramesBecomeUnprotoEventsOnChannelZero) {
    open(2, 2);
    auto frame = zel32::monitorUiFrame(3, "BEACON", "N0SIM-1", {"RELAY*"}, "hello");
    EXPECT_EQ(0, SimMonitorFrame(frame.data(), static_cast<int32_t>(frame.size()))) << "not monitoring before M";
    ASSERT_EQ(1, parameter("M 1"));
    SimClearCalls();
    EXPECT_EQ(1, SimMonitorFrame(frame.data(), static_cast<int32_t>(frame.size())));
    SimQueueFrameAs(1, frame.data(), static_cast<int32_t>(frame.size()), INT32_MIN, INT32_MIN);
    deliver();
    EXPECT_EQ(Calls({"GetRaw(1)", "GetRaw(1)"}), callsBesidesPoll());
    auto e = events();
    ASSERT_EQ(2u, e.size());
    for (auto& ev : e) {
        EXPECT_EQ(KIV_KIND_UNPROTO, ev.kind);
        EXPECT_EQ(0, ev.channel);
        EXPECT_EQ("hello", ev.data);
        EXPECT_EQ(kHostPort, ev.header.port);
        EXPECT_STREQ("BEACON", ev.header.destination);
        EXPECT_STREQ("N0SIM-1", ev.header.source);
        EXPECT_STREQ("RELAY* ", ev.header.via);
        EXPECT_STREQ("{port 3}", ev.header.portText);
        EXPECT_EQ(0xF0, ev.header.pid);
        EXPECT_EQ(1, ev.header.ui);
    }
}

TEST_F(NodeDriver, AFrameTooShortEndsThePassAndLeavesTheRestWithTheNode) {
    open(1, 1);
    auto frame = zel32::monitorUiFrame(1, "BEACON", "N0SIM", {}, "x");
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
    for (int32_t reported : {501, 600, 100000, INT32_MAX}) {
        SimQueueFrameAs(1, frame.data(), 500, reported, 0);
        nodeSignal(1, 1);
        auto e = events();
        // At most what the buffer holds; the push refuses more than 256 bytes.
        EXPECT_TRUE(e.empty()) << reported;
    }
    SimQueueFrameAs(1, frame.data(), 500, 23 + 256, 0);
    nodeSignal(1, 1);
    auto e = events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(std::string(256, 'y'), e[0].data);
}

} // namespace
