// What the native node window records and how tests drive it. Natively there is no message
// loop: what is posted to a node window waits until a test delivers it, and timer ticks
// happen only when a test asks for them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/node_window.h"

namespace plat {

// A class as Windows would register it: its class style bits and its brush (a system colour
// index + 1).
struct FakeWindowClass {
    std::string name;
    void* module;
    std::uint32_t style;
    std::int32_t backgroundBrush;
};

// What a Windows window of the kind is created with.
struct NodeWindowShape {
    const char* title;
    std::uint32_t exStyle;
    std::uint32_t style;
    int x, y, width, height;
};

struct FakeNodeWindowInfo {
    std::string className;
    void* module;
    NodeWindowShape shape;
    bool alive;
};

struct FakeTimer {
    Window window;
    std::uintptr_t id;
    std::uint32_t periodMs;
};

// Classes registered now, and every window made so far (alive or not), oldest first.
std::vector<FakeWindowClass> fakeRegisteredClasses();
std::vector<Window> fakeNodeWindows();
FakeNodeWindowInfo fakeNodeWindowInfo(Window window);
bool fakeNodeWindowAlive(Window window);
std::vector<FakeTimer> fakeActiveTimers();
int fakeDefaultProcCalls();

// Calls the class procedure of a live window, as a dispatched message would.
std::intptr_t fakeDispatch(Window window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// Dispatches what was posted to the window, in order, also what is posted meanwhile;
// returns how many messages reached the procedure. Messages for a released window are dropped.
int fakeDeliverPosted(Window window);
// One tick of each timer running on the window.
int fakeTick(Window window);

// Forgets every class, window and timer (between tests).
void fakeNodeWindowReset();

} // namespace plat
