// Opening and closing the node port: the hidden window, the streams, the parameters A and M.
#include "tests/native/zel/zel_fixture.h"

#include "platform/linux/native_seams.h"

using namespace zeltest;
using Calls = std::vector<std::string>;

namespace {

TEST_F(NodeDriver, OpeningMakesTheHiddenWindowAndTimerAndRegistersOneStreamPerChannel) {
    SimAddStreams(1, 2); // three channels, two free streams
    KivPortConfig c = nodeConfig(3);
    ASSERT_EQ(1, OpenKivDriver(kHostPort, host.window(), &c));

    auto classes = plat::fakeRegisteredClasses();
    ASSERT_EQ(1u, classes.size());
    EXPECT_EQ("kiv_zel", classes[0].name);
    EXPECT_EQ(0x0200u, classes[0].style);     // CS_NOCLOSE
    EXPECT_EQ(6, classes[0].backgroundBrush); // COLOR_WINDOW + 1
    auto info = plat::fakeNodeWindowInfo(hidden());
    EXPECT_EQ("kiv_zel", info.className);
    EXPECT_STREQ("", info.shape.title);
    EXPECT_EQ(0u, info.shape.exStyle);
    EXPECT_EQ(0x08000000u, info.shape.style); // WS_DISABLED alone
    EXPECT_EQ(0, info.shape.x);
    EXPECT_EQ(0, info.shape.y);
    EXPECT_EQ(100, info.shape.width);
    EXPECT_EQ(100, info.shape.height);
    // This one-second timer runs the poll when the node posts nothing.
    auto timers = plat::fakeActiveTimers();
    ASSERT_EQ(1u, timers.size());
    EXPECT_EQ(hidden(), timers[0].window);
    EXPECT_EQ(1u, timers[0].id);
    EXPECT_EQ(1000u, timers[0].periodMs);
    EXPECT_NE(0u, nodeMessage());
    EXPECT_NE(0u, kiv::messageNumbers().notify);

    // Each channel asks for a stream, registers it and ties it to the hidden window before the
    // next channel asks. The third answer, 255, means that none is free: nothing is registered for
    // channel 3 and its stream stays 0.
    const std::string w = win(hidden());
    EXPECT_EQ((Calls{"FindFreeStream()=1", "SetAppl(1,2,1)", "ZELSetHandle(1," + w + ")", "FindFreeStream()=2",
                     "SetAppl(2,2,1)", "ZELSetHandle(2," + w + ")", "FindFreeStream()=255"}),
              calls());
    EXPECT_EQ(1, channel(1).stream);
    EXPECT_EQ(2, channel(2).stream);
    EXPECT_EQ(0, channel(3).stream);
    for (int c = 1; c <= 3; ++c) EXPECT_STREQ("N0CALL", channel(c).callsign);
    EXPECT_STREQ("", channel(0).callsign);
    EXPECT_TRUE(events().empty());
}

TEST_F(NodeDriver, OpeningWithoutAHostWindowRegistersOnlyTheNodeMessage) {
    open(1, 1, false);
    EXPECT_NE(0u, nodeMessage());
    // Without a host window there is nobody to notify, so the number stays at the 0 that SetUp put
    // there. The numbers outlive a port, so one from an earlier test would otherwise still stand.
    EXPECT_EQ(0u, kiv::messageNumbers().notify);
}

TEST_F(NodeDriver, ASecondOpeningFailsWhateverItsNumberAndLeavesTheFirstAlone) {
    open(2, 2);
    plat::Window first = hidden();
    // The fake goes on listing released windows, so an unchanged count shows that no refused
    // opening made a window even for a moment.
    const size_t windowsMade = plat::fakeNodeWindows().size();
    KivPortConfig c = nodeConfig(4);
    // Port 8 is not the number in use, and it is refused all the same: what counts is that a port
    // is open at all.
    for (int32_t number : {kHostPort, 8, 0, -1}) EXPECT_EQ(0, OpenKivDriver(number, host.window(), &c)) << number;
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(first, hidden());
    EXPECT_EQ(windowsMade, plat::fakeNodeWindows().size());
    EXPECT_EQ(1u, plat::fakeActiveTimers().size());
}

TEST_F(NodeDriver, EveryExportActsOnTheOnePortWhateverNumberItNames) {
    open(2, 2);
    int32_t answer = 0;
    EXPECT_EQ(1, StatKivDriver(12345, KIV_STAT_MAX_FRAME, 0, &answer, 0));
    EXPECT_EQ(250, answer);
    EXPECT_EQ(0, StatKivDriver(-4, KIV_STAT_PROBE, 0, nullptr, 0));
    // The number is not compared with the one given at the opening, so 99 closes the port opened
    // as 7. The next close finds no port and answers 0.
    EXPECT_EQ(1, CloseKivDriver(99));
    EXPECT_EQ(0, CloseKivDriver(kHostPort));
    EXPECT_EQ(0, StatKivDriver(kHostPort, KIV_STAT_MAX_FRAME, 0, &answer, 0));
    EXPECT_EQ(0, WriteKivDriver(kHostPort, KIV_KIND_COMMAND, 1, "C", 1, nullptr));
    int32_t port = kHostPort, kind, ch, len;
    char data[256];
    EXPECT_EQ(0, ReadKivDriver(&port, &kind, &ch, data, &len, nullptr));
}

TEST_F(NodeDriver, AWindowThatCannotBeMadeFailsTheOpeningAndLeavesTheClass) {
    SimAddStreams(1, 2);
    // Only the next window creation fails, so the second opening below goes through with the same
    // configuration.
    plat::failNextNativeCall(plat::NativeCall::CreateNodeWindow);
    KivPortConfig c = nodeConfig(2);
    EXPECT_EQ(0, OpenKivDriver(kHostPort, host.window(), &c));
    EXPECT_EQ(nullptr, zel::currentNodePort());
    // The window is made before the first stream is asked for, so a failure here has nothing to
    // hand back to the node.
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(1u, plat::fakeRegisteredClasses().size());
    EXPECT_TRUE(plat::fakeActiveTimers().empty());
    // The class still being registered does not stand in the way of the next opening.
    EXPECT_EQ(1, OpenKivDriver(kHostPort, host.window(), &c));
}

// The opening fails in turn at every counted step (window, timer, records), until it succeeds:
// each failure returns 0 and leaves no port, no live window or timer, no stream and no block.
TEST_F(NodeDriver, AnOpeningThatFailsAtAnyStepLeavesNothingBehind) {
    KivPortConfig c = nodeConfig(3);
    // Taken before the first attempt, this is the level to which each failed attempt and the final
    // close must return.
    const long blocks = plat::nativeBlocksInUse();
    // n selects the counted step that fails. The loop needs no upper bound, because the opening
    // succeeds once n is past the last step. With a window, a timer and three records, 1 to 5 must
    // fail, so 6 is the earliest success.
    for (int n = 1;; ++n) {
        // Each attempt starts with an empty call log and three free streams, so the calls checked
        // below are its own.
        SimReset();
        SimAddStreams(1, 3);
        plat::setNativeFailureAt(n);
        const int32_t opened = OpenKivDriver(kHostPort, host.window(), &c);
        const bool failed = plat::nativeFailureHappened();
        // Disarmed before the checks, so that the close below does not run into the failure.
        plat::setNativeFailureAt(0);
        if (!failed) {
            ASSERT_EQ(1, opened);
            EXPECT_GT(n, 5) << "the window, its timer and three records are each a step that can fail";
            EXPECT_EQ(3, channel(3).stream);
            EXPECT_EQ(1, CloseKivDriver(kHostPort));
            EXPECT_EQ(blocks, plat::nativeBlocksInUse());
            break;
        }
        EXPECT_EQ(0, opened) << "step " << n;
        EXPECT_EQ(nullptr, zel::currentNodePort()) << "step " << n;
        EXPECT_EQ(nullptr, hidden()) << "step " << n;
        // Windows that earlier attempts made and released are still listed, so each is asked
        // whether it is alive.
        for (plat::Window w : plat::fakeNodeWindows()) EXPECT_FALSE(plat::fakeNodeWindowAlive(w)) << "step " << n;
        EXPECT_TRUE(plat::fakeActiveTimers().empty()) << "step " << n;
        EXPECT_TRUE(calls().empty()) << "step " << n; // no stream taken
        EXPECT_EQ(blocks, plat::nativeBlocksInUse()) << "step " << n;
    }
}

// Stream numbers need not be in order or match the channel: 9 and 4 are stored as given, and the
// 255 for channel 2 does not stop channel 3 from asking.
TEST_F(NodeDriver, StreamNumbersAreTakenAsTheNodeGivesThem) {
    SimQueueFindFreeStream(9);
    SimQueueFindFreeStream(255);
    SimQueueFindFreeStream(4);
    KivPortConfig c = nodeConfig(3);
    ASSERT_EQ(1, OpenKivDriver(kHostPort, host.window(), &c));
    EXPECT_EQ(9, channel(1).stream);
    EXPECT_EQ(0, channel(2).stream); // no stream; the opening goes on
    EXPECT_EQ(4, channel(3).stream);
    EXPECT_EQ(
        Calls({"FindFreeStream()=9", "SetAppl(9,2,1)", "ZELSetHandle(9," + win(hidden()) + ")", "FindFreeStream()=255",
               "FindFreeStream()=4", "SetAppl(4,2,1)", "ZELSetHandle(4," + win(hidden()) + ")"}),
        calls());
}

TEST_F(NodeDriver, ChannelCountZeroGivesAPortWithoutConnectionChannelsAndANegativeOneIsRefused) {
    SimAddStreams(1, 2);
    KivPortConfig c = nodeConfig(0);
    ASSERT_EQ(1, OpenKivDriver(kHostPort, host.window(), &c));
    EXPECT_EQ(1, parameter("M 1")); // known letter, but no channel 1 to re-register
    EXPECT_EQ(1, parameter("A 3"));
    EXPECT_EQ(0, command(0, "I X"));
    EXPECT_EQ(1, CloseKivDriver(0));
    EXPECT_EQ(Calls({"DeallocateStream(0)"}), calls()); // channel 0 only
    for (int32_t n : {-1, -5}) {
        KivPortConfig negative = nodeConfig(n);
        EXPECT_EQ(0, OpenKivDriver(kHostPort, host.window(), &negative)) << n;
        EXPECT_EQ(0, CloseKivDriver(0)) << "no port was opened";
    }
    EXPECT_EQ(Calls({"DeallocateStream(0)"}), calls()) << "a refused opening asks nothing of the node";
}

// M re-registers channel 1 alone, while A re-registers both channels. M 0 sends the flags 2 with
// the mask 1 from the opening; A 9 changes the mask and keeps the flags; M 1 adds 128 to the
// flags, 2 + 128 = 130, and keeps the mask 9.
TEST_F(NodeDriver, TheMaskStaysForLaterReRegistrationsAndTheSwitchForLaterMasks) {
    open(2, 1); // channel 2 holds no stream and re-registers with stream 0
    EXPECT_EQ(1, parameter("M 0"));
    EXPECT_EQ(1, parameter("A 9"));
    EXPECT_EQ(1, parameter("M 1"));
    EXPECT_EQ(Calls({"SetAppl(1,2,1)", "SetAppl(1,2,9)", "SetAppl(0,2,9)", "SetAppl(1,130,9)"}), calls());
}

TEST_F(NodeDriver, ClosingReleasesTheWindowItsTimerAndTheClass) {
    open(1, 1);
    plat::Window window = hidden();
    ASSERT_EQ(1, CloseKivDriver(0));
    EXPECT_EQ(nullptr, zel::currentNodePort());
    EXPECT_FALSE(plat::fakeNodeWindowAlive(window));
    EXPECT_TRUE(plat::fakeActiveTimers().empty());
    EXPECT_TRUE(plat::fakeRegisteredClasses().empty());
    EXPECT_EQ(nullptr, hidden());
    // A later opening makes its own window and timer.
    open(1, 1);
    EXPECT_NE(window, hidden());
    EXPECT_EQ(1u, plat::fakeActiveTimers().size());
}

TEST_F(NodeDriver, UndeliveredEventsGoWithThePort) {
    open(1, 1);
    SimConnect(1, "G4XYZ");
    // The connection is now queued but not read, so the close finds events waiting. The reopened
    // port must start with an empty queue, or the host would hear of a session that is gone.
    deliver();
    ASSERT_EQ(1, CloseKivDriver(0));
    open(1, 1);
    EXPECT_TRUE(events().empty());
}

} // namespace
