// Unloading zel.dll: no timer tick and no node message may reach its window procedure after
// FreeLibrary, whether the port was closed first, is still open, or the window lives on
// another thread than the one that unloads.
#include "tests/win32/zel/zel_host.h"

using namespace zeltest;

namespace {

class ZelUnload : public ZelHost {
protected:
    void unloadDll() {
        dll.unload();
        dll.open = nullptr;
        dll.close = nullptr;
        dll.read = nullptr;
        dll.write = nullptr;
        dll.stat = nullptr;
    }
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
    ASSERT_EQ(1, dll.close(0));
    unloadDll();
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
    unloadDll();
    EXPECT_EQ(Calls({"DeallocateStream(0)", "DeallocateStream(1)", "SessionControl(2,2,0)", "DeallocateStream(2)",
                     "DeallocateStream(0)"}),
              simCalls());
    EXPECT_FALSE(IsWindow(w));
    poke(w);
    pump(1500);
    EXPECT_TRUE(take().empty());

    // Loaded again, the driver opens and hears the node as before.
    ASSERT_TRUE(dll.load("zel.dll"));
    open(1, 1);
    SimConnect(1, "G4XYZ");
    ASSERT_TRUE(pumpUntil([&] { return host->eventCount() >= 1; }));
    EXPECT_EQ("(1) CONNECTED to G4XYZ", take()[0].data);
}

TEST_F(ZelUnload, FreeLibraryFromAnotherThreadThanTheWindowsLeavesNothingOfOursBehind) {
    HWND w = nullptr;
    {
        testsupport::HostThread hostThread(&dll);
        hostThread.run([&] {
            SimAddStreams(1, 1);
            KivPortConfig c = nodeConfig(1);
            ASSERT_EQ(1, dll.open(kHostPort, hostThread.hwnd(), &c));
        });
        w = hidden();
        ASSERT_EQ(hostThread.hwnd() ? GetWindowThreadProcessId(hostThread.hwnd(), nullptr) : 0,
                  GetWindowThreadProcessId(w, nullptr));
        SimConnect(1, "G4XYZ");
        ASSERT_TRUE(hostThread.waitUntil([&] { return hostThread.window().eventCount() >= 2; }));
        SimClearCalls();

        unloadDll(); // this thread does not own the window
        EXPECT_EQ(Calls({"DeallocateStream(0)", "SessionControl(1,2,0)", "DeallocateStream(1)"}), simCalls());
        poke(w);
        // The window's own thread takes it down; meanwhile its messages reach only the default
        // procedure, through more than one timer period (the window timer runs in real time, so
        // only a real pause shows that nothing more arrives).
        EXPECT_TRUE(hostThread.waitUntil([&] { return !IsWindow(w); }, 3000));
        Sleep(1200);
        EXPECT_EQ(2u, hostThread.window().eventCount());
    }
    EXPECT_FALSE(IsWindow(w));

    // Loaded again on this thread: a class left behind with the default procedure does not
    // keep the new window from hearing the node.
    ASSERT_TRUE(dll.load("zel.dll"));
    open(1, 1);
    SimConnect(1, "G4ABC");
    ASSERT_TRUE(pumpUntil([&] { return host->eventCount() >= 1; }));
    EXPECT_EQ("(1) CONNECTED to G4ABC", take()[0].data);
}

} // namespace
