// The benchmark host under Wine: the driver DLL loaded by name, a real window on the host's
// thread with a message loop; each KIVDRV_NOTIFY is answered with one ReadKivDriver, and the
// benchmark's write loops run on that thread too (run). Process figures come from Linux's /proc,
// which Wine shows as part of drive Z:.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench/drivers/bench_host.h"
#include "kivdrv.h"

namespace benchhost {

namespace {

const UINT kRunMessage = WM_APP + 1;
const char kClass[] = "kiv_bench_host";

// A second thread owns the window and its message queue. open, close and run hand their work to
// that thread and block until it is done, while write calls the driver directly on the caller's
// own thread.
class Win32Host : public DriverHost {
public:
    // Returns only once loop has signalled ready_, so hwnd_, threadId_ and the thread's message
    // queue exist before another method posts to them.
    Win32Host() {
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] { loop(); });
        WaitForSingleObject(ready_, INFINITE);
    }
    ~Win32Host() override {
        // WM_QUIT ends loop, which destroys the window on the thread that created it, as Windows
        // requires. The join comes before FreeLibrary so that no driver call is still running in
        // code about to be unloaded.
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
        // One missing export makes the load fail; the module then stays loaded until the
        // destructor frees it.
        return open_ && close_ && read_ && write_;
    }
    bool open(int32_t port, int32_t tcpPort, int32_t channels, const char* callsign) override {
        KivPortConfig c{};
        c.tcpPort = tcpPort;
        c.channelCount = channels;
        c.nodePort = 1;
        // c starts zeroed and the copy stops one byte short, so the callsign stays null-terminated
        // and a longer one is cut.
        std::strncpy(c.callsign, callsign, sizeof c.callsign - 1);
        int32_t rc = 0;
        // Capturing locals by reference works because run does not return before the host's thread
        // has finished the call.
        run([&](const std::function<void()>&) { rc = open_(port, hwnd_, &c); });
        return rc == 1;
    }
    bool close(int32_t port) override {
        int32_t rc = 0;
        run([&](const std::function<void()>&) { rc = close_(port); });
        return rc == 1;
    }
    // Both the Job and fn belong to the caller's stack, and the wait keeps them alive while the
    // host's thread uses them. Calling this from the host's own thread would block forever, since
    // that thread would be waiting for itself.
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
        // GetModuleHandleA finds a module already in the process and loads nothing, so the result
        // is null until something else has brought the node DLL in.
        HMODULE node = GetModuleHandleA("zel32.dll");
        return node ? reinterpret_cast<void*>(GetProcAddress(node, name)) : nullptr;
    }

private:
    struct Job {
        const std::function<void(const std::function<void()>&)>* fn;
        HANDLE done;
    };

    // Handles what is queued now and returns without waiting. A job calls it between its writes so
    // that the driver's notifications reach proc while the job still occupies the host's thread.
    static void pumpPending() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.hwnd == nullptr && msg.message == kRunMessage) continue; // not nested
            DispatchMessageA(&msg);
        }
    }

    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
        // The user data is zero until loop sets it, so messages sent while the window is being
        // created fall through to DefWindowProcA.
        auto* self = reinterpret_cast<Win32Host*>(GetWindowLongPtrA(h, GWLP_USERDATA));
        if (self && msg == self->notifyMsg_) {
            // The port number travels inside lParam; the event itself is fetched with read_, one
            // for each notification.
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

    // Body of the host's thread. Window, message ids and thread id are all set before ready_ is
    // signalled; after that it alternates between window messages and jobs until WM_QUIT.
    void loop() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &Win32Host::proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassA(&wc);
        // Registering the same name gives the same id throughout the session, so host and driver
        // agree on the number without sharing a constant. It is known only at run time, hence the
        // fields compared in proc.
        notifyMsg_ = RegisterWindowMessageA(KIVDRV_NOTIFY_NAME);
        requestMsg_ = RegisterWindowMessageA(KIVDRV_REQUEST_NAME);
        hwnd_ = CreateWindowExA(0, kClass, "bench host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        threadId_ = GetCurrentThreadId();
        MSG msg;
        // Peeking makes sure the thread has a message queue; PostThreadMessageA fails for a thread
        // without one.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(ready_);
        const std::function<void()> pump = [] { pumpPending(); };
        // GetMessageA gives 0 for WM_QUIT and -1 on an error; both end the loop.
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            // A message posted to a thread has no window, so DispatchMessageA would not deliver it
            // anywhere; it has to be picked out here.
            if (msg.hwnd == nullptr && msg.message == kRunMessage) {
                auto* job = reinterpret_cast<Job*>(msg.lParam);
                (*job->fn)(pump);
                // Last use of job: once the event is set, run may return and its Job is gone.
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

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

namespace {

// Under Wine the Linux file system is drive Z:, /proc included.
std::string readUnixFile(const std::string& path) {
    std::string text;
    HANDLE f = CreateFileA(("Z:" + path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return text;
    // Files in /proc report a size of zero, so the text is read in pieces until no more bytes
    // come. A file that cannot be opened gives an empty text.
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    CloseHandle(f);
    return text;
}

std::vector<std::string> unixFolder(const std::string& path) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA e;
    HANDLE h = FindFirstFileA(("Z:" + path + "/*").c_str(), &e);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        // Leaves out "." and "..", along with other names that begin with a dot.
        if (e.cFileName[0] != '.') names.push_back(e.cFileName);
    } while (FindNextFileA(h, &e));
    FindClose(h);
    return names;
}

// Nanoseconds run by every thread of a Linux process (schedstat's first field), in seconds.
double unixProcessCpuSeconds(const std::string& proc) {
    double total = 0;
    // Sums the threads alive at this moment. One that ends between listing and reading yields an
    // empty text, which counts as 0. A first field of 1500000000 adds 1.5 s.
    for (const std::string& task : unixFolder(proc + "/task"))
        total += std::strtoull(readUnixFile(proc + "/task/" + task + "/schedstat").c_str(), nullptr, 10) / 1e9;
    return total;
}

// An entry NAME=... of a Linux process's environment, empty when absent.
std::string environmentEntry(const std::string& proc, const std::string& name) {
    std::string env = readUnixFile(proc + "/environ");
    // Entries are separated by null bytes. Comparing with the "=" included keeps WINEPREFIX from
    // matching a longer name such as WINEPREFIX2, and the result is the whole entry, name
    // included.
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        if (env.compare(at, name.size() + 1, name + "=") == 0) return env.substr(at, end - at);
        at = end + 1;
    }
    return "";
}

// The /proc folders of the wine server and of this process ("" when not found). The wine
// server opens files for its clients, so /proc/self read from here is the server's.
struct UnixProcs {
    std::string server, self;
};

const UnixProcs& unixProcs() {
    // The search runs once, on the first call; later calls reuse its result.
    static const UnixProcs procs = [] {
        UnixProcs p;
        std::string pid = readUnixFile("/proc/self/stat");
        // The stat line starts with the process id: "123 (wineserver) S" leaves "123".
        pid = pid.substr(0, pid.find(' '));
        // Only the first ten characters are compared, so a name such as wineserver64 passes too.
        // Otherwise both folders stay empty and the CPU figures become -1.
        if (pid.empty() || readUnixFile("/proc/" + pid + "/comm").compare(0, 10, "wineserver") != 0) return p;
        p.server = "/proc/" + pid;
        // This process: the one of the server's prefix that runs this program.
        std::string prefix = environmentEntry(p.server, "WINEPREFIX");
        char path[MAX_PATH] = "";
        GetModuleFileNameA(nullptr, path, sizeof path);
        std::string program = path;
        // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the
        // whole name.
        program = program.substr(program.find_last_of("\\/") + 1);
        for (const std::string& other : unixFolder("/proc")) {
            // Process folders have purely numeric names; everything else in /proc is skipped, and
            // so is the server.
            if (other == pid || other.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string proc = "/proc/" + other;
            if (readUnixFile(proc + "/cmdline").find(program) != std::string::npos &&
                environmentEntry(proc, "WINEPREFIX") == prefix) {
                p.self = proc;
                break;
            }
        }
        return p;
    }();
    return procs;
}

} // namespace

double processCpuSeconds() { return unixProcs().self.empty() ? -1 : unixProcessCpuSeconds(unixProcs().self); }

double serverCpuSeconds() { return unixProcs().server.empty() ? -1 : unixProcessCpuSeconds(unixProcs().server); }

long long heapInUse() {
    HANDLE heaps[64];
    DWORD n = GetProcessHeaps(64, heaps);
    long long busy = 0;
    // n can exceed the array, as GetProcessHeaps reports how many heaps exist, so the index is
    // bounded separately.
    for (DWORD i = 0; i < n && i < 64; ++i) {
        // The lock keeps other threads from changing the heap during the walk; a heap that cannot
        // be locked is left out of the sum.
        if (!HeapLock(heaps[i])) continue;
        // HeapWalk starts at the heap's beginning when the entry is zeroed, and afterwards
        // continues from it, so it must be fresh for each heap.
        PROCESS_HEAP_ENTRY e{};
        while (HeapWalk(heaps[i], &e))
            if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += e.cbData;
        HeapUnlock(heaps[i]);
    }
    return busy;
}

} // namespace benchhost
