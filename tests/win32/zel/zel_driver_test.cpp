// zel.dll under Wine with its real hidden window and timer, over the simulated node library.
#include "tests/win32/zel/zel_host.h"

using namespace zeltest;

namespace {

TEST_F(ZelHost, OpeningMakesTheHiddenWindowOfClassKivZelAndRegistersTheStreams) {
    SimAddStreams(1, 2);
    KivPortConfig c = nodeConfig(3);
    ASSERT_EQ(1, dll.open(kHostPort, host->hwnd(), &c));
    HWND w = hidden();
    ASSERT_TRUE(IsWindow(w));
    EXPECT_EQ(Calls({"FindFreeStream()=1", "SetAppl(1,2,1)", "ZELSetHandle(1," + win(w) + ")", "FindFreeStream()=2",
                     "SetAppl(2,2,1)", "ZELSetHandle(2," + win(w) + ")", "FindFreeStream()=255"}),
              simCalls());

    WNDCLASSA wc{};
    ASSERT_TRUE(GetClassInfoA(dll.module, "kiv_zel", &wc));
    EXPECT_EQ(static_cast<UINT>(CS_NOCLOSE), wc.style);
    EXPECT_EQ(0, wc.cbClsExtra);
    EXPECT_EQ(0, wc.cbWndExtra);
    EXPECT_EQ(nullptr, wc.hIcon);
    EXPECT_EQ(nullptr, wc.hCursor);
    EXPECT_EQ(reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), wc.hbrBackground);
    EXPECT_EQ(nullptr, wc.lpszMenuName);

    char name[32] = {};
    GetClassNameA(w, name, sizeof name);
    EXPECT_STREQ("kiv_zel", name);
    char title[32] = "x";
    EXPECT_EQ(0, GetWindowTextA(w, title, sizeof title));
    LONG style = GetWindowLongA(w, GWL_STYLE);
    EXPECT_TRUE(style & WS_DISABLED);
    EXPECT_FALSE(style & (WS_VISIBLE | WS_CHILD | WS_POPUP));
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_EQ(nullptr, GetParent(w));
    EXPECT_EQ(nullptr, GetMenu(w));
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(0, r.top);
    // The system holds a top-level window with a caption at least at its minimum tracking
    // width (116 under Wine); the requested 100 by 100 is checked natively.
    EXPECT_GE(r.right - r.left, 100);
    EXPECT_LE(r.right - r.left, 200);
    EXPECT_EQ(100, r.bottom - r.top);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(dll.module), GetWindowLongPtrA(w, GWLP_HINSTANCE));
    EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(w, nullptr));
    EXPECT_EQ(0, dll.open(kHostPort + 1, host->hwnd(), &c)); // one port at most
}

TEST_F(ZelHost, TheVersionTextComesFromTheVersionResource) {
    open(1, 1);
    char text[160] = {};
    ASSERT_EQ(1, dll.stat(0, KIV_STAT_VERSION, 0, text, 0));
    EXPECT_STREQ("v1.04 KIV driver for ZEL32 (Talmor-Jan  6 2001)", text);
    EXPECT_EQ(0, dll.stat(0, KIV_STAT_PROBE, 0, nullptr, 0));
}

TEST_F(ZelHost, TheOneSecondTimerPollsTheSendQueues) {
    open(2, 2);
    connected(2);
    SimSetTxCount(2, 4);
    DWORD start = GetTickCount();
    ASSERT_TRUE(pumpUntil([&] { return !host->events().empty(); }, 3000));
    DWORD waited = GetTickCount() - start;
    auto e = take();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(KIV_KIND_STATUS, e[0].kind);
    EXPECT_EQ(2, e[0].channel);
    EXPECT_EQ(4, statusOf(e[0]).pendingFrames);
    EXPECT_EQ(0, statusOf(e[0]).hostTag);
    EXPECT_EQ(100, statusOf(e[0]).freeBuffers);
    RecordProperty("firstTickAfterMs", static_cast<int>(waited));
    std::printf("first status report from the timer after %lu ms\n", static_cast<unsigned long>(waited));
    // Only connected channels are polled.
    for (auto& call : simCalls()) EXPECT_NE("TXCount(1)", call);
}

TEST_F(ZelHost, ATimerMessageOfAnyNumberAndAnyNodeMessageRunThePoll) {
    open(2, 2);
    connected(1);
    SimSetTxCount(1, 1);
    PostMessageA(hidden(), WM_TIMER, 9, 0);
    ASSERT_TRUE(pumpUntil([&] { return host->eventCount() > 0; }, 500));
    EXPECT_EQ(1, statusOf(take()[0]).pendingFrames);
    SimSetTxCount(1, 2);
    SimSignal(2, 0x100); // none of the three bits: only the poll runs
    ASSERT_TRUE(pumpUntil([&] { return host->eventCount() > 0; }, 500));
    EXPECT_EQ(2, statusOf(take()[0]).pendingFrames);
    EXPECT_EQ(Calls({}), simCallsBesidesPoll());
}

TEST_F(ZelHost, NodeMessagesRunDataBeforeStateAndThePollLast) {
    open(3, 3);
    SimQueueMessageAs(2, "ping\r", 5, INT32_MIN, INT32_MIN);
    SimSetSession(2, 1, 1, "G4XYZ-12", 8);
    SimSignal(2, 6);
    ASSERT_TRUE(pumpUntil([&] { return host->eventCount() >= 3; }));
    EXPECT_EQ(Calls({"GetMsg(2)", "SessionState(2)", "GetCallsign(2)", "TXCount(2)", "GetFreeBuffs()"}), simCalls());
    auto n = host->notifies();
    auto e = take();
    ASSERT_EQ(3u, e.size());
    EXPECT_EQ(KIV_KIND_DATA, e[0].kind);
    EXPECT_EQ("ping\r", e[0].data);
    EXPECT_EQ(KIV_KIND_COMMAND, e[1].kind);
    EXPECT_EQ("(2) CONNECTED to G4XYZ-12", e[1].data);
    EXPECT_EQ(KIV_KIND_STATUS, e[2].kind);
    EXPECT_EQ(1, statusOf(e[2]).stateCode);
    // The host's notification: the kind, the channel high and the port low.
    ASSERT_EQ(3u, n.size());
    EXPECT_EQ(static_cast<WPARAM>(KIV_KIND_COMMAND), n[1].first);
    EXPECT_EQ((2 << 16) | kHostPort, static_cast<int32_t>(n[1].second));
}

TEST_F(ZelHost, ASessionFromConnectToDisconnect) {
    open(2, 2);
    EXPECT_EQ(1, command(1, "C N0XYZ"));
    EXPECT_EQ(Calls({"SessionControl(1,1,0)", "SendMsg(1,\"*** Linked to N0CALL\\r\")"}), simCalls());
    SimClearCalls();
    SimConnect(1, "N0XYZ");
    ASSERT_TRUE(pumpUntil([&] { return host->eventCount() >= 2; }));
    auto e = take();
    EXPECT_EQ("(1) CONNECTED to N0XYZ", e[0].data);

    int32_t tag = 77;
    SimClearCalls();
    EXPECT_EQ(1, dll.write(0, KIV_KIND_DATA, 1, "hello\r", 6, &tag));
    pump(50);
    EXPECT_EQ(Calls({"SendMsg(1,\"hello\\r\")", "GetFreeBuffs()"}), simCalls());
    e = take();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(KIV_KIND_STATUS, e[0].kind);
    EXPECT_EQ(0, statusOf(e[0]).pendingFrames);
    EXPECT_EQ(77, statusOf(e[0]).hostTag);

    SimQueueMessage(1, "answer\r", 7);
    ASSERT_TRUE(pumpUntil([&] { return host->eventCount() >= 1; }));
    e = take();
    EXPECT_EQ(KIV_KIND_DATA, e[0].kind);
    EXPECT_EQ("answer\r", e[0].data);

    SimClearCalls();
    EXPECT_EQ(1, command(1, "D"));
    EXPECT_EQ(Calls({"SessionControl(1,2,0)"}), simCalls());
    SimDisconnect(1);
    ASSERT_TRUE(pumpUntil([&] { return host->eventCount() >= 1; }));
    e = take();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ("(1) DISCONNECTED fm ZEL", e[0].data);
    EXPECT_EQ(0, command(1, "D")); // no longer connected
    EXPECT_EQ(1, dll.write(0, KIV_KIND_DATA, 1, "late\r", 5, &tag));
    pump(50);
    EXPECT_TRUE(take().empty());
}

TEST_F(ZelHost, BadCommandsAndParametersChangeNothingOutsideTheirChannels) {
    open(2, 2);
    for (int32_t ch : {0, -1, 3}) {
        EXPECT_EQ(0, command(ch, "C"));
        EXPECT_EQ(0, command(ch, "D"));
    }
    EXPECT_EQ(0, command(3, "I TOOFAR"));
    EXPECT_EQ(0, command(-1, "I TOOFAR"));
    EXPECT_EQ(0, command(2, "I " + std::string(300, 'Z'))); // refused before the interpreter
    EXPECT_EQ(0, command(2, "I"));
    EXPECT_EQ(0, command(1, "I ABCDEFGHIJKL"));
    EXPECT_EQ(Calls({}), simCalls());
    EXPECT_EQ(1, command(1, "c"));
    EXPECT_EQ(1, command(2, "C"));
    EXPECT_EQ(Calls({"SessionControl(1,1,0)", "SendMsg(1,\"*** Linked to ABCDEFGHI\\r\")", "SessionControl(2,1,0)",
                     "SendMsg(2,\"*** Linked to \\r\")"}),
              simCalls());
    SimClearCalls();
    EXPECT_EQ(0, parameter(""));
    EXPECT_EQ(0, parameter("Q 1"));
    EXPECT_EQ(1, parameter("A -3"));
    EXPECT_EQ(1, parameter("a 12x"));
    EXPECT_EQ(1, parameter("A"));
    EXPECT_EQ(1, parameter("m 0"));
    EXPECT_EQ(1, parameter("M x"));
    EXPECT_EQ(Calls({"SetAppl(1,130,-3)", "SetAppl(2,2,-3)", "SetAppl(1,130,12)", "SetAppl(2,2,12)", "SetAppl(1,130,0)",
                     "SetAppl(2,2,0)", "SetAppl(1,2,0)", "SetAppl(1,130,0)"}),
              simCalls());
    pump(50);
    EXPECT_TRUE(take().empty());
}

TEST_F(ZelHost, UnknownStreamsReportOnChannelMinusOne) {
    open(2, 2);
    SimQueueMessageAs(99, "stray", 5, INT32_MIN, INT32_MIN);
    SimSetSession(99, 1, 1, "G4XYZ", 5);
    SimSignalWindow(hidden(), 99, 6);
    ASSERT_TRUE(pumpUntil([&] { return host->eventCount() >= 2; }));
    auto e = take();
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(-1, e[0].channel);
    EXPECT_EQ("stray", e[0].data);
    EXPECT_EQ(-1, e[1].channel);
    EXPECT_EQ("(-1) CONNECTED to G4XYZ", e[1].data);
    EXPECT_EQ(0, command(1, "D")); // no channel was changed
    EXPECT_EQ(0, command(2, "D"));
}

TEST_F(ZelHost, NodeAnswersOutOfBoundsAreHeldWithinTheBuffers) {
    open(1, 1);
    char call[20];
    std::memset(call, 'K', sizeof call);
    SimSetSession(1, 1, 1, call, 20);
    std::string big(300, 'm');
    SimQueueMessageAs(1, big.data(), 300, 5000, 1);
    SimQueueMessageAs(1, big.data(), 256, 256, 0);
    SimSignal(1, 6);
    ASSERT_TRUE(pumpUntil([&] { return host->eventCount() >= 3; }));
    auto e = take();
    ASSERT_EQ(3u, e.size());
    EXPECT_EQ(std::string(256, 'm'), e[0].data); // the 5000 was refused, the 256 passed
    EXPECT_EQ("(1) CONNECTED to KKKKKKKKK", e[1].data);
    EXPECT_EQ(KIV_KIND_STATUS, e[2].kind);
}

TEST_F(ZelHost, AMonitoredFrameArrivesAsUnprotoOnChannelZeroAndAnUnprotoWriteReachesSendRaw) {
    open(2, 2);
    ASSERT_EQ(1, parameter("M 1"));
    // 4 bytes, node port 0x85 (port 5, bit 7 ignored), 2 bytes, then the frame: BEACON (command)
    // from N0SIM-1 via RELAY (repeated), UI with PID F0 and "hi".
    const uint8_t frame[] = {0,    0,    0,    0,    0x85, 0,    0,    0x84, 0x8A, 0x82, 0x86,
                             0x9E, 0x9C, 0xE0, 0x9C, 0x60, 0xA6, 0x92, 0x9A, 0x40, 0x62, 0xA4,
                             0x8A, 0x98, 0x82, 0xB2, 0x40, 0xE1, 0x03, 0xF0, 'h',  'i'};
    ASSERT_EQ(1, SimMonitorFrame(frame, sizeof frame));
    ASSERT_TRUE(pumpUntil([&] { return host->eventCount() >= 1; }));
    auto e = take();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(KIV_KIND_UNPROTO, e[0].kind);
    EXPECT_EQ(0, e[0].channel);
    EXPECT_EQ("hi", e[0].data);
    EXPECT_EQ(kHostPort, e[0].header.port);
    EXPECT_STREQ("BEACON", e[0].header.destination);
    EXPECT_STREQ("N0SIM-1", e[0].header.source);
    EXPECT_STREQ("RELAY* ", e[0].header.via);
    EXPECT_STREQ("UI^", e[0].header.control);
    EXPECT_STREQ("{port 5}", e[0].header.portText);
    EXPECT_EQ(0xF0, e[0].header.pid);
    EXPECT_EQ(1, e[0].header.ui);

    SimClearCalls();
    KivFrameHeader h{};
    std::strcpy(h.destination, "CQ");
    std::strcpy(h.source, "N0CALL-7");
    std::strcpy(h.via, "PORT 2 ");
    EXPECT_EQ(1, dll.write(0, KIV_KIND_UNPROTO, 0, "hi", 2, &h));
    // Node port 2; the token "2" is also a digipeater, as the via text reads.
    EXPECT_EQ(Calls({"SendRaw(2,86a24040404060"
                     "9c60868298986e"
                     "6440404040406103f06869,25)"}),
              simCalls());

    // More digipeaters than AX.25 allows: refused, nothing reaches the node.
    SimClearCalls();
    std::strcpy(h.via, "R1 R2 R3 R4 R5 R6 R7 R8 R9");
    EXPECT_EQ(0, dll.write(0, KIV_KIND_UNPROTO, 0, "hi", 2, &h));
    EXPECT_TRUE(simCalls().empty());
}

TEST_F(ZelHost, ClosingEndsSessionsReleasesStreamsAndTheWindowAndQueuesNothing) {
    open(3, 2);
    connected(2);
    HWND w = hidden();
    ASSERT_EQ(1, dll.close(12345));
    EXPECT_EQ(Calls({"DeallocateStream(0)", "DeallocateStream(1)", "SessionControl(2,2,0)", "DeallocateStream(2)",
                     "DeallocateStream(0)"}),
              simCalls());
    EXPECT_FALSE(IsWindow(w));
    WNDCLASSA wc{};
    EXPECT_FALSE(GetClassInfoA(dll.module, "kiv_zel", &wc));
    pump(1200);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(0, dll.close(0));
    // A new opening makes a new window and timer.
    SimClearCalls();
    SimAddStreams(1, 1);
    KivPortConfig c = nodeConfig(1);
    ASSERT_EQ(1, dll.open(kHostPort, host->hwnd(), &c));
    EXPECT_TRUE(IsWindow(hidden()));
    connected(1);
    SimSetTxCount(1, 3);
    ASSERT_TRUE(pumpUntil([&] { return host->eventCount() >= 1; }, 2500));
}

} // namespace
