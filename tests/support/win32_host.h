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
    // Runs fn on the host thread and waits for it (exports are called from the host's thread).
    void run(const std::function<void()>& fn);
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

private:
    std::thread thread_;
    HostWindow* window_ = nullptr;
    HWND hwnd_ = nullptr;
    DWORD threadId_ = 0;
    HANDLE ready_;
};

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

// Loopback TCP helpers for tests.
struct TcpClient {
    SOCKET s = INVALID_SOCKET;
    // To 127.0.0.1:port, from 127.0.0.1 or from the loopback address `from` (network byte order).
    bool connect(uint16_t port, uint32_t from = 0);
    int send(const std::string& bytes);
    // Receives until `expected` bytes arrived, the peer closed, or the time-out.
    std::string receive(size_t expected, int timeoutMs = 3000);
    // Receives until the text contains `needle` or the time-out.
    std::string receiveUntil(const std::string& needle, int timeoutMs = 3000);
    bool closedByPeer(int timeoutMs = 3000);
    void close();
    ~TcpClient() { close(); }
};
void startWinsock();
// The i-th loopback address after 127.0.0.1 (127.0.0.2, 127.0.0.3, ...), in network byte order:
// callers that the port is to tell apart come from addresses of their own.
inline uint32_t loopbackAddress(int i) { return htonl(0x7F000002u + static_cast<uint32_t>(i)); }
// A TCP port that nobody listens on right now, on any address (as the driver binds it).
uint16_t freeTcpPort();

} // namespace testsupport
