// Native implementation of platform/node_window.h: a fake window that queues what is posted
// to it until a test delivers it (platform/linux/node_window_fake.h).
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/linux/fault_points.h"
#include "platform/linux/native_window.h"
#include "platform/linux/node_window_fake.h"
#include "platform/node_window.h"

namespace plat {

namespace {

// What the Windows build gives the class and the window (platform/win32/node_window.cpp),
// recorded here so that tests see the same.
constexpr std::uint32_t kClassStyleNoClose = 0x0200;       // CS_NOCLOSE
constexpr std::int32_t kBrushWindowColour = 5 + 1;         // COLOR_WINDOW + 1
constexpr std::uint32_t kWindowStyleDisabled = 0x08000000; // WS_DISABLED

// One queued message, held by value until fakeDeliverPosted takes it out of the window's queue.
struct Posted {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

// The handle given to callers is the address of this object's NativeWindow base. The queue is
// guarded by the window's own mutex, while info and procedure are read and changed under the lock
// of FakeState.
class FakeNodeWindow : public NativeWindow {
public:
    FakeNodeWindowInfo info;
    NodeWindowProc procedure = nullptr;
    // Guards the queue alone, so a posting thread doesn't wait for the state lock. Where both are
    // held, the state lock is taken first; the reverse order could deadlock.
    std::mutex m;
    std::deque<Posted> queue;

    // Doesn't look at info.alive: a message posted after the release stays in the queue, because
    // fakeDeliverPosted stops at a dead window before it reads the queue.
    void posted(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard<std::mutex> g(m);
        queue.push_back({message, wParam, lParam});
    }
    // Runs the window procedure in the sender's own thread and hands back its result; nothing is
    // queued, so a sent message overtakes those already posted.
    std::intptr_t sent(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        return fakeDispatch(static_cast<NativeWindow*>(this), message, wParam, lParam);
    }
};

struct ClassEntry {
    FakeWindowClass info;
    NodeWindowProc procedure;
};

struct FakeState {
    std::recursive_mutex m;
    std::vector<ClassEntry> classes;
    // Held by pointer, so a window's address, which is its handle, stays the same when the vector
    // grows.
    std::vector<std::unique_ptr<FakeNodeWindow>> windows; // kept for the test's whole life
    std::vector<FakeTimer> timers;
    int defaultCalls = 0;
};

// Built on first use, so it is ready even for a call made while other static objects are still
// being set up.
FakeState& state() {
    static FakeState s;
    return s;
}

// Compares addresses and never follows the handle, so an unknown or null one just gives nullptr.
// Released windows are found too, so callers check info.alive themselves. The caller must hold the
// state lock, as the result comes from the shared list.
FakeNodeWindow* find(Window window) {
    for (auto& w : state().windows)
        if (static_cast<NativeWindow*>(w.get()) == window) return w.get();
    return nullptr;
}

} // namespace

// A class is identified by name and module together: the same name may be registered once for each
// module, and a second registration of the same pair fails without changing the first.
bool registerNodeWindowClass(void* module, const char* className, NodeWindowProc procedure) {
    std::lock_guard<std::recursive_mutex> g(state().m);
    for (auto& c : state().classes)
        if (c.info.name == className && c.info.module == module) return false;
    state().classes.push_back({{className, module, kClassStyleNoClose, kBrushWindowColour}, procedure});
    return true;
}

// Fails while a live window of the class exists, so its windows have to be released first; also
// fails for a class that isn't registered.
bool unregisterNodeWindowClass(void* module, const char* className) {
    std::lock_guard<std::recursive_mutex> g(state().m);
    for (auto& w : state().windows)
        if (w->info.alive && w->info.className == className && w->info.module == module) return false;
    auto& cs = state().classes;
    for (auto it = cs.begin(); it != cs.end(); ++it) {
        if (it->info.name == className && it->info.module == module) {
            cs.erase(it);
            return true;
        }
    }
    return false;
}

Window createNodeWindow(void* module, const char* className) {
    std::lock_guard<std::recursive_mutex> g(state().m);
    // The counted fault is asked first. When it fires, the one-shot fault isn't consulted and
    // stays armed for a later call.
    if (faultHere() || faultOfNext(NativeCall::CreateNodeWindow)) return nullptr;
    // Points into the class list, which is safe to hold only because the state lock is kept until
    // the function returns.
    const ClassEntry* entry = nullptr;
    for (auto& c : state().classes)
        if (c.info.name == className && c.info.module == module) entry = &c;
    if (!entry) return nullptr;
    auto w = std::make_unique<FakeNodeWindow>();
    // In order: an empty title, no extended style, the disabled style, position 0,0 and a size of
    // 100 by 100.
    w->info = {className, module, {"", 0, kWindowStyleDisabled, 0, 0, 100, 100}, true};
    w->procedure = entry->procedure;
    // Taken before the move below, which leaves w empty.
    Window handle = static_cast<NativeWindow*>(w.get());
    state().windows.push_back(std::move(w));
    return handle;
}

// Marks the window dead but keeps the object, so a thread that still posts to the handle reaches
// valid memory. A second release of the same window returns false.
bool releaseNodeWindow(Window window) {
    std::lock_guard<std::recursive_mutex> g(state().m);
    FakeNodeWindow* w = find(window);
    if (!w || !w->info.alive) return false;
    w->info.alive = false;
    auto& ts = state().timers;
    // The window's timers go with it, so that fakeTick finds none for a dead window. erase returns
    // the next element, hence no step forward after a removal.
    for (auto it = ts.begin(); it != ts.end();) it = it->window == window ? ts.erase(it) : it + 1;
    std::lock_guard<std::mutex> q(w->m);
    w->queue.clear();
    return true;
}

// The fault seam is asked last, so a call for an unknown or dead window fails without being
// counted.
bool startWindowTimer(Window window, std::uintptr_t timerId, std::uint32_t periodMs) {
    std::lock_guard<std::recursive_mutex> g(state().m);
    FakeNodeWindow* w = find(window);
    if (!w || !w->info.alive || faultHere()) return false;
    // Starting an id that already runs on the window only changes its period: id 1 at 100 ms and
    // then id 1 at 250 ms leaves one timer, of 250 ms.
    for (auto& t : state().timers) {
        if (t.window == window && t.id == timerId) {
            t.periodMs = periodMs;
            return true;
        }
    }
    state().timers.push_back({window, timerId, periodMs});
    return true;
}

void stopWindowTimer(Window window, std::uintptr_t timerId) {
    std::lock_guard<std::recursive_mutex> g(state().m);
    auto& ts = state().timers;
    for (auto it = ts.begin(); it != ts.end();)
        it = (it->window == window && it->id == timerId) ? ts.erase(it) : it + 1;
}

// Does nothing but count, so that a test can tell whether a window procedure passed a message on.
std::intptr_t defaultWindowProc(Window, std::uint32_t, std::uintptr_t, std::intptr_t) {
    std::lock_guard<std::recursive_mutex> g(state().m);
    ++state().defaultCalls;
    return 0;
}

// Returns copies, which stay valid whatever is registered or removed afterwards.
std::vector<FakeWindowClass> fakeRegisteredClasses() {
    std::lock_guard<std::recursive_mutex> g(state().m);
    std::vector<FakeWindowClass> out;
    for (auto& c : state().classes) out.push_back(c.info);
    return out;
}

std::vector<Window> fakeNodeWindows() {
    std::lock_guard<std::recursive_mutex> g(state().m);
    std::vector<Window> out;
    for (auto& w : state().windows) out.push_back(static_cast<NativeWindow*>(w.get()));
    return out;
}

// A released window still reports what it was created with, with alive false; an unknown handle
// gives an empty record, whose alive is false as well.
FakeNodeWindowInfo fakeNodeWindowInfo(Window window) {
    std::lock_guard<std::recursive_mutex> g(state().m);
    FakeNodeWindow* w = find(window);
    return w ? w->info : FakeNodeWindowInfo{};
}

bool fakeNodeWindowAlive(Window window) {
    std::lock_guard<std::recursive_mutex> g(state().m);
    FakeNodeWindow* w = find(window);
    return w && w->info.alive;
}

std::vector<FakeTimer> fakeActiveTimers() {
    std::lock_guard<std::recursive_mutex> g(state().m);
    return state().timers;
}

int fakeDefaultProcCalls() {
    std::lock_guard<std::recursive_mutex> g(state().m);
    return state().defaultCalls;
}

// The procedure is copied out under the lock and called after it is dropped. An unknown or dead
// window gives 0, as does a window without a procedure.
std::intptr_t fakeDispatch(Window window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    NodeWindowProc procedure = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(state().m);
        FakeNodeWindow* w = find(window);
        if (!w || !w->info.alive) return 0;
        procedure = w->procedure;
    }
    // Called without the fake's lock: the procedure calls back into the platform layer.
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

// Takes one message per round and looks the window up again each time, since the procedure may
// post more or release the window. With two messages queued, if the first posts a third the result
// is 3; if the first releases the window the result is 1. A procedure that posts a new message for
// each one it gets keeps this loop running.
int fakeDeliverPosted(Window window) {
    int delivered = 0;
    for (;;) {
        Posted p{};
        {
            std::lock_guard<std::recursive_mutex> g(state().m);
            FakeNodeWindow* w = find(window);
            if (!w || !w->info.alive) return delivered;
            std::lock_guard<std::mutex> q(w->m);
            if (w->queue.empty()) return delivered;
            p = w->queue.front();
            w->queue.pop_front();
        }
        fakeDispatch(window, p.message, p.wParam, p.lParam);
        ++delivered;
    }
}

int fakeTick(Window window) {
    // A copy of the window's timers, so the procedure can start or stop timers during the ticks
    // without upsetting the loop. Periods play no part: a 10 ms and a 1000 ms timer each tick
    // once.
    std::vector<FakeTimer> ticks;
    {
        std::lock_guard<std::recursive_mutex> g(state().m);
        for (auto& t : state().timers)
            if (t.window == window) ticks.push_back(t);
    }
    for (auto& t : ticks) fakeDispatch(window, kTimerMessage, t.id, 0);
    return static_cast<int>(ticks.size());
}

// Windows are marked dead rather than destroyed, so a handle kept from an earlier test can still
// be looked up and is refused.
void fakeNodeWindowReset() {
    std::lock_guard<std::recursive_mutex> g(state().m);
    state().classes.clear();
    for (auto& w : state().windows) w->info.alive = false;
    state().timers.clear();
    state().defaultCalls = 0;
}

} // namespace plat
