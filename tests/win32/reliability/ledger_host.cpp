/*
 * Runs a window on a thread of its own that plays the driver's host, and lets test threads see
 * what that host was told. A notification message makes the window procedure read one event from
 * the driver, and record() books it in the ledger under its lock and wakes the waiting tests.
 * Driver calls that belong on the window's thread go in through run(). visit() plays a caller over
 * TCP and checks both the echoes and the ledger.
 */
#include "tests/win32/reliability/ledger_host.h"

#include <chrono>

namespace reliability {

namespace {
const UINT kRunMessage = WM_APP + 5;
const char kClass[] = "kiv_reliability_host";
} // namespace

LedgerHost::LedgerHost(testsupport::DriverDll* dll) : dll_(dll) {
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &LedgerHost::proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassA(&wc);
        notifyMsg_ = RegisterWindowMessageA(KIVDRV_NOTIFY_NAME);
        requestMsg_ = RegisterWindowMessageA(KIVDRV_REQUEST_NAME);
        hwnd_ = CreateWindowExA(0, kClass, "host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
        // Messages sent while the window is being created find no pointer here yet, so proc passes
        // them to DefWindowProcA.
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        threadId_ = GetCurrentThreadId();
        MSG msg;
        // Makes sure the thread has a message queue before ready_ is set; PostThreadMessageA fails
        // without one.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(ready_);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            // A thread message has no window, so DispatchMessageA would drop it.
            if (msg.hwnd == nullptr && msg.message == kRunMessage) {
                auto* job = reinterpret_cast<std::pair<const std::function<void()>*, HANDLE>*>(msg.lParam);
                (*job->first)();
                // The job lives on the stack of run(), which may return once this event is set, so
                // nothing touches it afterwards.
                SetEvent(job->second);
                continue;
            }
            DispatchMessageA(&msg);
        }
        // Only the thread that created a window can destroy it, hence here and not in the
        // destructor.
        DestroyWindow(hwnd_);
    });
    WaitForSingleObject(ready_, INFINITE);
}

LedgerHost::~LedgerHost() {
    PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
    thread_.join();
    CloseHandle(ready_);
}

// Must not be called from the window's thread: it would wait for a message that only it can take.
void LedgerHost::run(const std::function<void()>& fn) {
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::pair<const std::function<void()>*, HANDLE> job{&fn, done};
    PostThreadMessageA(threadId_, kRunMessage, 0, reinterpret_cast<LPARAM>(&job));
    WaitForSingleObject(done, INFINITE);
    CloseHandle(done);
}

LRESULT CALLBACK LedgerHost::proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<LedgerHost*>(GetWindowLongPtrA(h, GWLP_USERDATA));
    if (self && msg == self->notifyMsg_) {
        int32_t port = KIV_NOTIFY_PORT(l), kind = 0, channel = 0, length = 0;
        char data[KIV_EVENT_DATA_MAX];
        KivFrameHeader header;
        // After an unload, notifications still queued for the window find no library to read.
        if (self->dll_->module && self->dll_->read(&port, &kind, &channel, data, &length, &header))
            self->record(kind, channel, std::string(data, static_cast<size_t>(length > 0 ? length : 0)));
        return 0;
    }
    if (self && msg == self->requestMsg_) return 1;
    return DefWindowProcA(h, msg, w, l);
}

void LedgerHost::record(int32_t kind, int32_t channel, const std::string& text) {
    std::lock_guard<std::mutex> g(ledger.m);
    if (kind == KIV_KIND_COMMAND && text.find(") CONNECTED to ") != std::string::npos) {
        // "(1) CONNECTED to C7" has its first " to " at index 13, so the call is the text from 17
        // on, "C7".
        std::string call = text.substr(text.find(" to ") + 4);
        ledger.callOnChannel[channel] = call;
        ledger.connectedCount[call]++;
    } else if (kind == KIV_KIND_COMMAND && text.find(") DISCONNECTED fm ") != std::string::npos) {
        ledger.callOnChannel.erase(channel);
        ledger.disconnects++;
    } else if (kind == KIV_KIND_DATA) {
        auto it = ledger.callOnChannel.find(channel);
        // A disconnect erases the channel's entry, so data arriving after it sets this flag too.
        if (it == ledger.callOnChannel.end())
            ledger.dataBeforeLogin = true;
        else
            ledger.dataByCall[it->second] += text;
    }
    ledger.cv.notify_all();
}

std::string visit(uint16_t tcp, Ledger& ledger, const std::string& call, int lines) {
    testsupport::TcpClient c;
    if (!c.connect(tcp)) return "connect failed";
    std::string seen = c.receiveUntil("Callsign : ", 30000);
    if (seen.find("Callsign : ") == std::string::npos) return "no greeting; saw: " + seen;
    c.send(call + "\r");
    seen = c.receiveUntil("Password : ", 10000);
    if (seen.find("Password : ") == std::string::npos) return "no password prompt; saw: " + seen;
    c.send("secret\r");
    // The count must be exactly 1, so each call may visit only once between clears of the ledger.
    if (!ledger.waitFor([&] { return ledger.connectedCount[call] == 1; })) return "host never heard of " + call;
    std::string expected;
    for (int i = 0; i < lines; ++i) {
        std::string line = call + " line " + std::to_string(i) + "\r";
        expected += line;
        c.send(line);
        std::string echo = c.receiveUntil(line + "\n", 10000);
        if (echo.find(line + "\n") == std::string::npos)
            return "no echo of line " + std::to_string(i) + "; saw: " + echo;
    }
    // Comparing the whole text catches lost, doubled and reordered lines, however the driver split
    // them into events.
    if (!ledger.waitFor([&] { return ledger.dataByCall[call] == expected; })) return "host lacks lines of " + call;
    c.hangUp();
    return "";
}

long processHandles() {
    // Wine 8's GetProcessHandleCount succeeds with 0 whatever is open, so the count is taken
    // by asking about every handle value in turn (handle values are multiples of 4).
    DWORD n = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &n) && n > 0) return static_cast<long>(n);
    long open = 0;
    DWORD flags = 0;
    // Tries 4 to 0x3FFFC, 65535 values; handles above that are not counted.
    for (uintptr_t h = 4; h < 0x40000; h += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) ++open;
    return open;
}

} // namespace reliability
