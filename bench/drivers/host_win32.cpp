// The benchmark host under Wine: the driver DLL loaded by name, a real window on a thread of
// its own with a message loop; each KIVDRV_NOTIFY is answered with one ReadKivDriver.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "bench/drivers/bench_host.h"
#include "kivdrv.h"

namespace benchhost {

namespace {

const UINT kRunMessage = WM_APP + 1;
const char kClass[] = "kiv_bench_host";

class Win32Host : public DriverHost {
public:
    Win32Host() {
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] { loop(); });
        WaitForSingleObject(ready_, INFINITE);
    }
    ~Win32Host() override {
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
        thread_.join();
        CloseHandle(ready_);
        if (module_) FreeLibrary(module_);
    }

    bool load(const char* driver) override {
        std::string name = std::string(driver) + ".dll";
        module_ = LoadLibraryA(name.c_str());
        if (!module_) return false;
        open_ = reinterpret_cast<decltype(open_)>(GetProcAddress(module_, "OpenKivDriver"));
        close_ = reinterpret_cast<decltype(close_)>(GetProcAddress(module_, "CloseKivDriver"));
        read_ = reinterpret_cast<decltype(read_)>(GetProcAddress(module_, "ReadKivDriver"));
        write_ = reinterpret_cast<decltype(write_)>(GetProcAddress(module_, "WriteKivDriver"));
        return open_ && close_ && read_ && write_;
    }
    bool open(int32_t port, int32_t tcpPort, int32_t channels, const char* callsign) override {
        KivPortConfig c{};
        c.tcpPort = tcpPort;
        c.channelCount = channels;
        c.nodePort = 1;
        std::strncpy(c.callsign, callsign, sizeof c.callsign - 1);
        int32_t rc = 0;
        run([&](const std::function<void()>&) { rc = open_(port, hwnd_, &c); });
        return rc == 1;
    }
    bool close(int32_t port) override {
        int32_t rc = 0;
        run([&](const std::function<void()>&) { rc = close_(port); });
        return rc == 1;
    }
    void run(const std::function<void(const std::function<void()>&)>& fn) override {
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Job job{&fn, done};
        PostThreadMessageA(threadId_, kRunMessage, 0, reinterpret_cast<LPARAM>(&job));
        WaitForSingleObject(done, INFINITE);
        CloseHandle(done);
    }
    int32_t write(int32_t port, int32_t kind, int32_t channel, const void* bytes, int32_t length) override {
        return write_(port, kind, channel, bytes, length, nullptr);
    }
    void* nodeFunction(const char* name) override {
        HMODULE node = GetModuleHandleA("zel32.dll");
        return node ? reinterpret_cast<void*>(GetProcAddress(node, name)) : nullptr;
    }

private:
    struct Job {
        const std::function<void(const std::function<void()>&)>* fn;
        HANDLE done;
    };

    static void pumpPending() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.hwnd == nullptr && msg.message == kRunMessage) continue; // not nested
            DispatchMessageA(&msg);
        }
    }

    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<Win32Host*>(GetWindowLongPtrA(h, GWLP_USERDATA));
        if (self && msg == self->notifyMsg_) {
            int32_t port = KIV_NOTIFY_PORT(l), kind = 0, channel = 0, length = 0;
            char data[KIV_EVENT_DATA_MAX];
            KivFrameHeader header;
            if (self->read_ && self->read_(&port, &kind, &channel, data, &length, &header))
                self->ledger.onEvent(kind, channel, data, length);
            return 0;
        }
        if (self && msg == self->requestMsg_) return 1;
        return DefWindowProcA(h, msg, w, l);
    }

    void loop() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &Win32Host::proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassA(&wc);
        notifyMsg_ = RegisterWindowMessageA(KIVDRV_NOTIFY_NAME);
        requestMsg_ = RegisterWindowMessageA(KIVDRV_REQUEST_NAME);
        hwnd_ = CreateWindowExA(0, kClass, "bench host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        threadId_ = GetCurrentThreadId();
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(ready_);
        const std::function<void()> pump = [] { pumpPending(); };
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.hwnd == nullptr && msg.message == kRunMessage) {
                auto* job = reinterpret_cast<Job*>(msg.lParam);
                (*job->fn)(pump);
                SetEvent(job->done);
                continue;
            }
            DispatchMessageA(&msg);
        }
        DestroyWindow(hwnd_);
    }

    HMODULE module_ = nullptr;
    int32_t(KIVAPI* open_)(int32_t, void*, const KivPortConfig*) = nullptr;
    int32_t(KIVAPI* close_)(int32_t) = nullptr;
    int32_t(KIVAPI* read_)(const int32_t*, int32_t*, int32_t*, void*, int32_t*, KivFrameHeader*) = nullptr;
    int32_t(KIVAPI* write_)(int32_t, int32_t, int32_t, const void*, int32_t, void*) = nullptr;
    HANDLE ready_;
    std::thread thread_;
    DWORD threadId_ = 0;
    HWND hwnd_ = nullptr;
    UINT notifyMsg_ = 0, requestMsg_ = 0;
};

} // namespace

std::unique_ptr<DriverHost> makeHost() { return std::make_unique<Win32Host>(); }

const char* systemName() { return "wine"; }

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::uint64_t> threadIds() {
    std::vector<std::uint64_t> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(e.th32ThreadID);
    CloseHandle(snap);
    return ids;
}

double threadsCpuSeconds(const std::vector<std::uint64_t>& ids) {
    double total = 0;
    for (std::uint64_t id : ids) {
        HANDLE t = OpenThread(THREAD_QUERY_INFORMATION, FALSE, static_cast<DWORD>(id));
        if (!t) continue;
        FILETIME created, exited, kernel, user;
        if (GetThreadTimes(t, &created, &exited, &kernel, &user)) {
            auto ticks = [](const FILETIME& f) { return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
            total += (ticks(kernel) + ticks(user)) / 1e7;
        }
        CloseHandle(t);
    }
    return total;
}

long long heapInUse() {
    HANDLE heaps[64];
    DWORD n = GetProcessHeaps(64, heaps);
    long long busy = 0;
    for (DWORD i = 0; i < n && i < 64; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY e{};
        while (HeapWalk(heaps[i], &e))
            if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += e.cbData;
        HeapUnlock(heaps[i]);
    }
    return busy;
}

long openHandles() {
    DWORD n = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &n) ? static_cast<long>(n) : -1;
}

} // namespace benchhost
