// Win32 stand-in for the mailbox host, for tests that load the real driver DLLs under Wine.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kivdrv.h"
#include "tests/support/loopback_caller.h"

namespace testsupport {

// A copy of a driver DLL in a fresh folder of its own, with a settings file beside it (as an
// operator places ipgate.ini beside ipgate.dll), so that one test's settings reach no other.
class DriverCopy {
public:
    // Copies `dll` (a path) and writes `settingsText` into `settingsName` beside the copy.
    DriverCopy(const char* dll, const char* settingsName, const std::string& settingsText);
    ~DriverCopy(); // the DLL must be unloaded by then
    DriverCopy(const DriverCopy&) = delete;
    DriverCopy& operator=(const DriverCopy&) = delete;
    bool ready() const { return ready_; }
    const std::string& path() const { return dll_; } // the copy, to load
    // The text of a file beside the copy ("" when there is none).
    std::string readBeside(const std::string& name) const;

private:
    std::string folder_, dll_, settings_;
    bool ready_ = false;
};

// The exports of a driver DLL, loaded by path.
struct DriverDll {
    HMODULE module = nullptr;
    decltype(&OpenKivDriver) open = nullptr;
    decltype(&CloseKivDriver) close = nullptr;
    decltype(&ReadKivDriver) read = nullptr;
    decltype(&WriteKivDriver) write = nullptr;
    decltype(&StatKivDriver) stat = nullptr;

    bool load(const char* path);
    void unload();
};

struct Event {
    int32_t kind = 0, channel = 0, length = 0;
    std::string data;
    KivFrameHeader header{};
    bool hasHeader = false;
};

// A real top-level window with a message loop, the way a host has one. It records every
// KIVDRV_NOTIFY, reads the event with ReadKivDriver as a host does, and answers
// KIVDRV_REQUEST through `answer`. The window lives on the thread that creates it; call
// pump() on that thread (or use HostThread to run it on a thread of its own).
class HostWindow {
public:
    explicit HostWindow(DriverDll* dll);
    ~HostWindow();
    HWND hwnd() const { return hwnd_; }

    std::function<intptr_t(const char* text)> answer; // login request; default 0

    // Runs the message loop until done() or the time-out; true when done() held.
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
    void pumpFor(int ms);

    std::vector<Event> events();         // events read so far
    std::vector<std::string> requests(); // login request texts
    std::vector<std::pair<WPARAM, LPARAM>> notifies();
    size_t eventCount();
    void clear();
    bool readEvents = true; // read an event after each notification
    bool keepEvents = true; // keep what is read for events(); onEvent sees it either way
    bool lean = false;      // keep no record at all: no events, notifications or requests
    std::function<void(const Event&)> onEvent;

private:
    static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);
    DriverDll* dll_;
    HWND hwnd_ = nullptr;
    UINT notifyMsg_, requestMsg_;
    std::mutex m_;
    std::vector<Event> events_;
    std::vector<std::string> requests_;
    std::vector<std::pair<WPARAM, LPARAM>> notifies_;
};

// A HostWindow on its own thread with its own message loop.
class HostThread {
public:
    explicit HostThread(DriverDll* dll);
    ~HostThread();
    HostWindow& window() { return *window_; }
    HWND hwnd() const { return hwnd_; }
    // Runs fn on the host thread and waits for it (exports are called from the host's thread); on
    // that thread itself, runs it at once.
    void run(const std::function<void()>& fn);
    // On the host thread, inside run: dispatches what waits for its windows, not other jobs.
    void serve();
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

private:
    std::thread thread_;
    HostWindow* window_ = nullptr;
    HWND hwnd_ = nullptr;
    DWORD threadId_ = 0;
    HANDLE ready_;
};

// Open handles of this process, counted by handle value (multiples of 4, each open one known
// to GetHandleInformation): Wine 8's GetProcessHandleCount succeeds with 0 whatever is open.
long processHandles();

// Replaces the function that `module` imports as dll!function; returns the former address.
void* hookImport(HMODULE module, const char* dll, const char* function, void* replacement);

// Records MessageBoxA calls of a loaded driver instead of showing them.
struct MessageBoxCapture {
    struct Box {
        std::string text, title;
        UINT style;
    };
    static void install(HMODULE module);
    static std::vector<Box> take();
};

// Loopback callers, as in the native tests.
using TcpClient = LoopbackCaller;
void startWinsock();

} // namespace testsupport
