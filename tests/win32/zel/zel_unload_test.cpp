// Unloading zel.dll: no timer tick and no node message may reach its window procedure after
// FreeLibrary, whether the port was closed first, is still open, or the window lives on
// another thread than the one that unloads.
#include "tests/win32/zel/zel_host.h"

using namespace zeltest;

namespace {

class ZelUnload : public ZelHost {
protected:
    // Posts what would run the window procedure: node messages and timer ticks.
    void poke(HWND w) {
        SimSignalWindow(w, 1, 7);
        PostMessageA(w, WM_TIMER, 1, 0);
    }
};

TEST_F(ZelUnload, FreeLibraryRightAfterClose) {
    open(2, 2);
    connected(1);
    HWND w = hidden();
    ASSERT_EQ(1, host->close(0));
    host->unload();
    EXPECT_FALSE(IsWindow(w));
    poke(w);
    pump(1500); // more than one timer period; a tick into unloaded code would crash here
    EXPECT_TRUE(take().empty());
}

TEST_F(ZelUnload, FreeLibraryWhileThePortIsOpenClosesItOnTheWindowsThread) {
    open(3, 2);
    connected(2);
    HWND w = hidden();
    SimClearCalls();
    host->unload();
    EXPECT_EQ(Calls({"DeallocateStream(0)", "DeallocateStream(1)", "SessionControl(2,2,0)", "DeallocateStream(2)",
                     "DeallocateStream(0)"}),
              simCalls());
    EXPECT_FALSE(IsWindow(w));
    poke(w);
    pump(1500);
    EXPECT_TRUE(take().empty());

    // Loaded again, the driver opens and hears the node as before.
    ASSERT_TRUE(host->load());
    open(1, 1);
    SimConnect(1, "G4XYZ");
    ASSERT_TRUE(pumpUntil([&] { return eventCount() >= 1; }));
    EXPECT_EQ("(1) CONNECTED to G4XYZ", take()[0].data);
}

TEST_F(ZelUnload, FreeLibraryFromAnotherThreadThanTheWindowsLeavesNothingOfOursBehind) {
    SimAddStreams(1, 1);
    ASSERT_EQ(1, host->open(kHostPort, nodeConfig(1)));
    HWND w = hidden();
    ASSERT_EQ(hostThread(), GetWindowThreadProcessId(w, nullptr));
    SimConnect(1, "G4XYZ");
    ASSERT_TRUE(pumpUntil([&] { return eventCount() >= 2; }));
    SimClearCalls();

    // The host lets go of the library on its own thread, and this thread, which does not own
    // the window, drops the last hold on it.
    HMODULE last = LoadLibraryA("zel.dll");
    ASSERT_NE(nullptr, last);
    host->unload();
    EXPECT_EQ(Calls({}), simCalls()); // still loaded
    FreeLibrary(last);
    EXPECT_EQ(Calls({"DeallocateStream(0)", "SessionControl(1,2,0)", "DeallocateStream(1)"}), simCalls());
    poke(w);
    // The window's own thread takes it down; meanwhile its messages reach only the default
    // procedure, through more than one timer period (the window timer runs in real time, so
    // only a real pause shows that nothing more arrives).
    EXPECT_TRUE(host->waitUntil([&] { return !IsWindow(w); }, 3000));
    Sleep(1200);
    EXPECT_EQ(2u, take().size());
    EXPECT_FALSE(IsWindow(w));

    // Loaded again: a class left behind with the default procedure does not
    // keep the new window from hearing the node.
    ASSERT_TRUE(host->load());
    open(1, 1);
    SimConnect(1, "G4ABC");
    ASSERT_TRUE(pumpUntil([&] { return eventCount() >= 1; }));
    EXPECT_EQ("(1) CONNECTED to G4ABC", take()[0].data);
}

} // namespace
