#include "tests/support/win32_host.h"

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace testsupport {

bool DriverDll::load(const char* path) {
    module = LoadLibraryA(path);
    if (!module) return false;
    open = reinterpret_cast<decltype(open)>(GetProcAddress(module, "OpenKivDriver"));
    close = reinterpret_cast<decltype(close)>(GetProcAddress(module, "CloseKivDriver"));
    read = reinterpret_cast<decltype(read)>(GetProcAddress(module, "ReadKivDriver"));
    write = reinterpret_cast<decltype(write)>(GetProcAddress(module, "WriteKivDriver"));
    stat = reinterpret_cast<decltype(stat)>(GetProcAddress(module, "StatKivDriver"));
    return open && close && read && write && stat;
}

void DriverDll::unload() {
    if (module) FreeLibrary(module);
    *this = DriverDll{}; // a window that reads on notification must not call into the freed library
}

namespace {
const char* kClassName = "kiv_test_host";

void registerClass() {
    static bool done = false;
    if (done) return;
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);
    done = true;
}
} // namespace

HostWindow::HostWindow(DriverDll* dll) : dll_(dll) {
    registerClass();
    notifyMsg_ = RegisterWindowMessageA(KIVDRV_NOTIFY_NAME);
    requestMsg_ = RegisterWindowMessageA(KIVDRV_REQUEST_NAME);
    hwnd_ = CreateWindowExA(0, kClassName, "host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrA(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HostWindow::proc));
}

HostWindow::~HostWindow() {
    if (hwnd_) {
        SetWindowLongPtrA(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
        DestroyWindow(hwnd_);
    }
}

LRESULT CALLBACK HostWindow::proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    HostWindow* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
    if (self && msg == self->notifyMsg_) {
        if (!self->lean) {
            std::lock_guard<std::mutex> g(self->m_);
            self->notifies_.push_back({w, l});
        }
        if (self->readEvents && self->dll_ && self->dll_->read) {
            Event e;
            char data[256];
            int32_t port = KIV_NOTIFY_PORT(l);
            if (self->dll_->read(&port, &e.kind, &e.channel, data, &e.length, &e.header)) {
                e.data.assign(data, static_cast<size_t>(e.length > 0 ? e.length : 0));
                e.hasHeader = e.kind == KIV_KIND_UNPROTO;
                if (self->onEvent) self->onEvent(e);
                std::lock_guard<std::mutex> g(self->m_);
                if (self->keepEvents && !self->lean) self->events_.push_back(e);
            }
        }
        return 0;
    }
    if (self && msg == self->requestMsg_) {
        const char* text = reinterpret_cast<const char*>(l);
        if (!self->lean) {
            std::lock_guard<std::mutex> g(self->m_);
            self->requests_.push_back(text ? text : "");
        }
        return self->answer ? self->answer(text ? text : "") : 0;
    }
    return DefWindowProcA(h, msg, w, l);
}

bool HostWindow::pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (done && done()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left < 20 ? left : 20), QS_ALLINPUT);
    }
}

void HostWindow::pumpFor(int ms) { pumpUntil(nullptr, ms); }

std::vector<Event> HostWindow::events() {
    std::lock_guard<std::mutex> g(m_);
    return events_;
}
std::vector<std::string> HostWindow::requests() {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
}
std::vector<std::pair<WPARAM, LPARAM>> HostWindow::notifies() {
    std::lock_guard<std::mutex> g(m_);
    return notifies_;
}
size_t HostWindow::eventCount() {
    std::lock_guard<std::mutex> g(m_);
    return events_.size();
}
void HostWindow::clear() {
    std::lock_guard<std::mutex> g(m_);
    events_.clear();
    requests_.clear();
    notifies_.clear();
}

namespace {
const UINT kRunMessage = WM_APP + 77;
}

HostThread::HostThread(DriverDll* dll) {
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, dll] {
        HostWindow w(dll);
        window_ = &w;
        hwnd_ = w.hwnd();
        threadId_ = GetCurrentThreadId();
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // make the queue
        SetEvent(ready_);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.hwnd == nullptr && msg.message == kRunMessage) {
                auto* job = reinterpret_cast<std::pair<const std::function<void()>*, HANDLE>*>(msg.lParam);
                (*job->first)();
                SetEvent(job->second);
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        window_ = nullptr;
    });
    WaitForSingleObject(ready_, INFINITE);
}

HostThread::~HostThread() {
    PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
    thread_.join();
    CloseHandle(ready_);
}

void HostThread::run(const std::function<void()>& fn) {
    if (GetCurrentThreadId() == threadId_) return fn(); // already on the host's thread
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::pair<const std::function<void()>*, HANDLE> job{&fn, done};
    PostThreadMessageA(threadId_, kRunMessage, 0, reinterpret_cast<LPARAM>(&job));
    WaitForSingleObject(done, INFINITE);
    CloseHandle(done);
}

void HostThread::serve() {
    MSG msg;
    // Every message but the jobs of other threads, which wait for the loop of run's caller.
    while (PeekMessageA(&msg, nullptr, 0, kRunMessage - 1, PM_REMOVE) ||
           PeekMessageA(&msg, nullptr, kRunMessage + 1, 0xFFFFFFFF, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

bool HostThread::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Sleep(10);
    }
    return true;
}

long processHandles() {
    long open = 0;
    DWORD flags = 0;
    for (uintptr_t h = 4; h < 0x40000; h += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) ++open;
    return open;
}

void* hookImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return nullptr;
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
        if (lstrcmpiA(reinterpret_cast<char*>(base + imp->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        auto* addrs = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++addrs) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) != 0) continue;
            DWORD old;
            VirtualProtect(&addrs->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            void* former = reinterpret_cast<void*>(addrs->u1.Function);
            addrs->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&addrs->u1.Function, sizeof(void*), old, &old);
            return former;
        }
    }
    return nullptr;
}

namespace {
std::mutex boxMutex;
std::vector<MessageBoxCapture::Box> capturedBoxes;
int WINAPI fakeMessageBox(HWND, LPCSTR text, LPCSTR title, UINT style) {
    std::lock_guard<std::mutex> g(boxMutex);
    capturedBoxes.push_back({text ? text : "", title ? title : "", style});
    return IDOK;
}
} // namespace

void MessageBoxCapture::install(HMODULE module) {
    hookImport(module, "user32.dll", "MessageBoxA", reinterpret_cast<void*>(&fakeMessageBox));
}

std::vector<MessageBoxCapture::Box> MessageBoxCapture::take() {
    std::lock_guard<std::mutex> g(boxMutex);
    auto boxes = capturedBoxes;
    capturedBoxes.clear();
    return boxes;
}

DriverCopy::DriverCopy(const char* dll, const char* settingsName, const std::string& settingsText) {
    char temp[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n >= sizeof temp) return;
    static std::atomic<int> serial{0};
    folder_ = std::string(temp) + "kivdrv-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    if (!CreateDirectoryA(folder_.c_str(), nullptr)) return;
    std::string name = dll;
    std::string::size_type slash = name.find_last_of("\\/");
    dll_ = folder_ + "\\" + (slash == std::string::npos ? name : name.substr(slash + 1));
    settings_ = folder_ + "\\" + settingsName;
    if (!CopyFileA(dll, dll_.c_str(), FALSE)) return;
    FILE* f = std::fopen(settings_.c_str(), "wb");
    if (!f) return;
    bool written = std::fputs(settingsText.c_str(), f) >= 0;
    ready_ = std::fclose(f) == 0 && written;
}

DriverCopy::~DriverCopy() {
    if (folder_.empty()) return;
    // The copy, its settings and whatever the library wrote beside them (its log).
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder_ + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (found.cFileName[0] != '.') DeleteFileA((folder_ + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    RemoveDirectoryA(folder_.c_str());
}

std::string DriverCopy::readBeside(const std::string& name) const {
    std::string text;
    FILE* f = folder_.empty() ? nullptr : std::fopen((folder_ + "\\" + name).c_str(), "rb");
    if (!f) return text;
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
    std::fclose(f);
    return text;
}

} // namespace testsupport
