// zel.dll under Wine with its real hidden window and timer, over the simulated node library.
#include "tests/win32/zel/zel_host.h"

using namespace zeltest;

namespace {

TEST_F(ZelHost, OpeningMakesTheHiddenWindowOfClassKivZelAndRegistersTheStreams) {
    SimAddStreams(1, 2);
    KivPortConfig c = nodeConfig(3);
    ASSERT_EQ(1, host->open(kHostPort, c));
    HWND w = hidden();
    ASSERT_TRUE(IsWindow(w));
    EXPECT_EQ(Calls({"FindFreeStream()=1", "SetAppl(1,2,1)", "ZELSetHandle(1," + win(w) + ")", "FindFreeStream()=2",
                     "SetAppl(2,2,1)", "ZELSetHandle(2," + win(w) + ")", "FindFreeStream()=255"}),
              simCalls());

    WNDCLASSA wc{};
    ASSERT_TRUE(GetClassInfoA(module(), "kiv_zel", &wc));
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
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(module()), GetWindowLongPtrA(w, GWLP_HINSTANCE));
    EXPECT_EQ(hostThread(), GetWindowThreadProcessId(w, nullptr)); // the thread that opened the port
    EXPECT_EQ(0, host->open(kHostPort + 1, c)); // one port at most
}

TEST_F(ZelHost, TheVersionTextComesFromTheVersionResource) {
    open(1, 1);
    char text[160] = {};
    ASSERT_EQ(1, host->stat(0, KIV_STAT_VERSION, 0, text));
    EXPECT_STREQ("v1.04 KIV driver for ZEL32 (Talmor-Jan  6 2001)", text);
    EXPECT_EQ(0, host->stat(0, KIV_STAT_PROBE, 0, nullptr));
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
    ASSERT_TRUE(pumpUntil([&] { return eventCount() > 0; }, 500));
    EXPECT_EQ(1, statusOf(take()[0]).pendingFrames);
    SimSetTxCount(1, 2);
    SimSignal(2, 0x100); // none of the three bits: only the poll runs
    ASSERT_TRUE(pumpUntil([&] { return eventCount() > 0; }, 500));
    EXPECT_EQ(2, statusOf(take()[0]).pendingFrames);
    EXPECT_EQ(Calls({}), simCallsBesidesPoll());
}

// What closing asks of the node and queues is a scenario of both modes (tests/scenarios/zel/);
// here the real window, its class and the timer of the next opening.
TEST_F(ZelHost, ClosingReleasesTheWindowAndItsClassAndANewOpeningMakesItsOwn) {
    open(1, 1);
    HWND w = hidden();
    ASSERT_EQ(1, host->close(0));
    EXPECT_FALSE(IsWindow(w));
    WNDCLASSA wc{};
    EXPECT_FALSE(GetClassInfoA(module(), "kiv_zel", &wc));
    // A new opening makes a new window, and its timer polls.
    SimAddStreams(1, 1);
    KivPortConfig c = nodeConfig(1);
    ASSERT_EQ(1, host->open(kHostPort, c));
    EXPECT_TRUE(IsWindow(hidden()));
    connected(1);
    SimSetTxCount(1, 3);
    ASSERT_TRUE(pumpUntil([&] { return eventCount() >= 1; }, 2500));
}

} // namespace
