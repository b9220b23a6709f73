// A host for the Win32 reliability tests: a real window on a thread of its own that reads each
// event after its KIVDRV_NOTIFY, answers every login request with 1 (ask for the password, then
// admit), and keeps per caller what it has seen, without keeping the events themselves.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/win32_host.h"

namespace reliability {

struct Ledger {
    std::mutex m;
    std::condition_variable cv;
    std::map<int32_t, std::string> callOnChannel;
    std::map<std::string, std::string> dataByCall;
    std::map<std::string, int> connectedCount;
    int disconnects = 0;
    bool dataBeforeLogin = false;
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(timeoutMs), done);
    }
    void clear() {
        std::lock_guard<std::mutex> g(m);
        callOnChannel.clear();
        dataByCall.clear();
        connectedCount.clear();
        disconnects = 0;
    }
};

class LedgerHost {
public:
    explicit LedgerHost(testsupport::DriverDll* dll);
    ~LedgerHost();
    HWND hwnd() const { return hwnd_; }
    // Runs fn on the window's thread (the host's thread) and waits for it.
    void run(const std::function<void()>& fn);
    Ledger ledger;

private:
    static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);
    void record(int32_t kind, int32_t channel, const std::string& text);
    testsupport::DriverDll* dll_;
    std::thread thread_;
    HWND hwnd_ = nullptr;
    DWORD threadId_ = 0;
    UINT notifyMsg_ = 0, requestMsg_ = 0;
    HANDLE ready_;
};

// One well-behaved caller's visit: logs in as `call`, sends `lines` lines, each echoed with CR
// LF, waits until the host has every line once and in order, and leaves. Empty when it went
// well; otherwise what went wrong.
std::string visit(uint16_t tcp, Ledger& ledger, const std::string& call, int lines);

// Open handles of this process (GetProcessHandleCount, or where that reports none, as under
// Wine, the handle values that GetHandleInformation knows).
long processHandles();

} // namespace reliability
