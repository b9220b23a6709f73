// The host stand-in under Wine: the driver DLL loaded by name, its window a real one on a
// thread with a message loop (HostThread).
#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/driver_host.h"
#include "tests/support/win32_host.h"

namespace testsupport {
namespace {

// The exports of a driver DLL, loaded by path.
struct DriverDll {
    // Stays null when the pointers come from a DriverExports, and unload() then has no library to
    // free.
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

// A real top-level window, the way a host has one. It records every KIVDRV_NOTIFY, reads the
// event with ReadKivDriver as a host does, and answers KIVDRV_REQUEST through `answer`. It
// lives on the thread that creates it: HostThread's.
class HostWindow {
public:
    explicit HostWindow(DriverDll* dll);
    ~HostWindow();
    HWND hwnd() const { return hwnd_; }

    std::function<intptr_t(const char* text)> answer; // login request; default 0

    std::vector<Event> events();         // events read so far
    std::vector<std::string> requests(); // login request texts
    std::vector<std::pair<WPARAM, LPARAM>> notifies();
    void clear();
    // These three flags have no lock: DriverHost changes them on the host's thread, the one on
    // which proc reads them.
    bool readEvents = true; // read an event after each notification
    bool keepEvents = true; // keep what is read for events(); onEvent sees it either way
    bool lean = false;      // keep no record at all: no events, notifications or requests
    std::function<void(const Event&)> onEvent;

private:
    static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);
    // Points at the DriverDll inside Mode, which load() and unload() rewrite in place, so the
    // window follows a reload without being told.
    DriverDll* dll_;
    HWND hwnd_ = nullptr;
    UINT notifyMsg_, requestMsg_;
    // Guards the three vectors below, which proc fills on the host's thread while tests copy them
    // from their own.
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

private:
    std::thread thread_;
    // Points to a local of the thread's function, so it is valid only while the message loop runs.
    HostWindow* window_ = nullptr;
    HWND hwnd_ = nullptr;
    DWORD threadId_ = 0;
    HANDLE ready_;
};

// GetProcAddress returns a generic function pointer, and going through void* lets it be cast to
// the export's own type. A missing export leaves null in the slot, which DriverDll::load checks.
template <typename Function>
void bindExport(HMODULE module, const char* name, Function* slot) {
    *slot = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool DriverDll::load(const char* path) {
    module = LoadLibraryA(path);
    if (!module) return false;
    bindExport(module, "OpenKivDriver", &open);
    bindExport(module, "CloseKivDriver", &close);
    bindExport(module, "ReadKivDriver", &read);
    bindExport(module, "WriteKivDriver", &write);
    bindExport(module, "StatKivDriver", &stat);
    // One missing export is enough to make the load count as failed.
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
    // The class starts with the default procedure because creating a window already sends it
    // messages, before there is an object for proc to find.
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
    // The user data goes in before the procedure, since proc finds its object through it.
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrA(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HostWindow::proc));
}

// The default procedure is put back first so that the messages sent by DestroyWindow don't reach
// an object being torn down. Windows lets only the creating thread destroy a window, which holds
// here because HostThread keeps the window as a local of its thread.
HostWindow::~HostWindow() {
    if (hwnd_) {
        SetWindowLongPtrA(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
        DestroyWindow(hwnd_);
    }
}

// Runs on the window's own thread, also for messages sent from other threads. A notification is
// recorded, then read, then shown to onEvent, then kept; a request is recorded and answered;
// anything else gets default handling.
LRESULT CALLBACK HostWindow::proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    HostWindow* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
    if (self && msg == self->notifyMsg_) {
        if (!self->lean) {
            std::lock_guard<std::mutex> g(self->m_);
            self->notifies_.push_back({w, l});
        }
        // After an unload read is null: the notification has been recorded, but no event is read
        // for it.
        if (self->readEvents && self->dll_ && self->dll_->read) {
            Event e;
            char data[256];
            int32_t port = KIV_NOTIFY_PORT(l);
            if (self->dll_->read(&port, &e.kind, &e.channel, data, &e.length, &e.header)) {
                // Bytes are taken by count, so zero bytes inside the data survive; a zero or
                // negative length gives an empty string.
                e.data.assign(data, static_cast<size_t>(e.length > 0 ? e.length : 0));
                e.hasHeader = e.kind == KIV_KIND_UNPROTO;
                // Called before the lock is taken, so the callback may call events() or clear()
                // without blocking itself.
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
        // The return value is what the sender of the message gets back. A null text is passed on
        // as an empty string.
        return self->answer ? self->answer(text ? text : "") : 0;
    }
    return DefWindowProcA(h, msg, w, l);
}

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
void HostWindow::clear() {
    std::lock_guard<std::mutex> g(m_);
    events_.clear();
    requests_.clear();
    notifies_.clear();
}

namespace {
// WM_APP is 0x8000, so this is 0x804D. Registered messages are numbered from 0xC000 up, so neither
// the notification nor the request can be mistaken for a job.
const UINT kRunMessage = WM_APP + 77;
}

// Returns only when the thread has its window, its id and its message queue, so run() and hwnd()
// can be used straight away.
HostThread::HostThread(DriverDll* dll) {
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, dll] {
        // Created on this thread because a window's messages go to the queue of the thread that
        // made it. As a local it is also destroyed here, after the loop ends.
        HostWindow w(dll);
        window_ = &w;
        hwnd_ = w.hwnd();
        threadId_ = GetCurrentThreadId();
        MSG msg;
        // Posting to a thread fails until it has a queue, so this must come before ready_ is
        // signalled.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // make the queue
        SetEvent(ready_);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            // A job is posted to the thread and not to a window, so DispatchMessage would have
            // nowhere to deliver it.
            if (msg.hwnd == nullptr && msg.message == kRunMessage) {
                // The pair lives on the stack of run(), which waits for the event in it before
                // returning.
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

// The quit message ends the loop, and the join waits until the window has been destroyed as well.
// This can't be done from the host's thread, as a thread can't join itself.
HostThread::~HostThread() {
    PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
    thread_.join();
    CloseHandle(ready_);
}

void HostThread::run(const std::function<void()>& fn) {
    // Waiting here for a job posted to this same thread would never end.
    if (GetCurrentThreadId() == threadId_) return fn(); // already on the host's thread
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::pair<const std::function<void()>*, HANDLE> job{&fn, done};
    PostThreadMessageA(threadId_, kRunMessage, 0, reinterpret_cast<LPARAM>(&job));
    WaitForSingleObject(done, INFINITE);
    CloseHandle(done);
}

// Peeks in two ranges, up to 0x804C and from 0x804E, so that a job at 0x804D stays queued and
// can't run nested inside the current one. Peeking also delivers messages sent from other threads,
// so requests are answered meanwhile.
void HostThread::serve() {
    MSG msg;
    // Every message but the jobs of other threads, which wait for the loop of run's caller.
    while (PeekMessageA(&msg, nullptr, 0, kRunMessage - 1, PM_REMOVE) ||
           PeekMessageA(&msg, nullptr, kRunMessage + 1, 0xFFFFFFFF, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

} // namespace

const bool kUnderWine = true;

struct DriverHost::Mode {
    std::string dllName; // or the path of the copy
    // Set only for a host made with a settings file.
    std::unique_ptr<DriverCopy> copy;
    // The host's window keeps a pointer to this, so the HostThread has to go first.
    DriverDll dll;
    std::unique_ptr<HostThread> host;
};

DriverHost::DriverHost(const char* dllName) : mode_(new Mode) {
    mode_->dllName = dllName;
    load();
}

DriverHost::DriverHost(const char* dllName, const char* settingsName, const std::string& settingsText)
    : mode_(new Mode) {
    mode_->copy.reset(new DriverCopy(dllName, settingsName, settingsText));
    // No host thread exists in this case, so a test has to check loaded() before calling the
    // exports.
    if (!mode_->copy->ready()) return; // loaded() tells
    mode_->dllName = mode_->copy->path();
    load();
}

DriverHost::DriverHost(const DriverExports& linked) : mode_(new Mode) {
    // With the pointers already filled in, load() finds the driver loaded and only starts the
    // host's thread; module and dllName stay empty.
    DriverDll& d = mode_->dll;
    d.open = linked.open;
    d.close = linked.close;
    d.read = linked.read;
    d.write = linked.write;
    d.stat = linked.stat;
    load();
}

// The window calls into the library and the library was loaded from the copy, so they go in that
// order: window and thread, library, copy.
DriverHost::~DriverHost() {
    mode_->host.reset();
    mode_->dll.unload();
    mode_->copy.reset(); // once the library is gone
}

std::string DriverHost::fileBeside(const std::string& name) {
    return mode_->copy ? mode_->copy->readBeside(name) : std::string();
}

// The open pointer serves as the mark for both a loaded DLL and linked exports.
bool DriverHost::loaded() const { return mode_->dll.open != nullptr; }

// Can be called again after unload(): the library is loaded anew, while the host's thread, its
// window and its records carry on.
bool DriverHost::load() {
    if (!loaded()) {
        // A host over linked exports has no name, and unload() clears its pointers too, so it
        // can't be loaded a second time.
        if (mode_->dllName.empty()) return false;
        if (!mode_->dll.load(mode_->dllName.c_str())) return false;
        // Done for each load, as the module may be a different one from the last.
        MessageBoxCapture::install(mode_->dll.module);
    }
    if (!mode_->host) {
        mode_->host.reset(new HostThread(&mode_->dll));
        // Looks up the host's answer at each request, so one assigned after construction is used.
        mode_->host->window().answer = [this](const char* text) { return answer ? answer(text) : 0; };
        mode_->host->window().onEvent = [this](const Event& e) {
            if (onEvent) onEvent({e.kind, e.channel, e.data, e.header});
        };
    }
    return true;
}

void DriverHost::unload() {
    // On the host's thread, the library can't be freed while proc is in the middle of a read
    // there.
    onHostThread([&] { mode_->dll.unload(); });
}

std::int32_t DriverHost::open(std::int32_t port, const KivPortConfig& config) {
    std::int32_t r = 0;
    KivPortConfig c = config;
    onHostThread([&] { r = mode_->dll.open(port, mode_->host->hwnd(), &c); });
    return r;
}

std::int32_t DriverHost::close(std::int32_t port) {
    std::int32_t r = 0;
    onHostThread([&] { r = mode_->dll.close(port); });
    return r;
}

std::int32_t DriverHost::write(std::int32_t port, std::int32_t kind, std::int32_t channel, const void* data,
                               std::int32_t length, std::int32_t* tag) {
    std::int32_t r = 0;
    onHostThread([&] { r = mode_->dll.write(port, kind, channel, data, length, tag); });
    return r;
}

std::int32_t DriverHost::stat(std::int32_t port, std::int32_t request, std::int32_t channel, void* buffer) {
    std::int32_t r = 0;
    onHostThread([&] { r = mode_->dll.stat(port, request, channel, buffer, 0); });
    return r;
}

// Calls the export on whatever thread it is on, so the caller has to be on the host's thread
// already.
std::int32_t DriverHost::readExport(std::int32_t* port, std::int32_t* kind, std::int32_t* channel, char* data,
                                    std::int32_t* length, KivFrameHeader* header) {
    return mode_->dll.read(port, kind, channel, data, length, header);
}

void* DriverHost::window() const { return mode_->host ? mode_->host->hwnd() : nullptr; }

// Needs the thread that a successful load() starts.
void DriverHost::onHostThread(const std::function<void()>& fn) { mode_->host->run(fn); }

void DriverHost::readOnNotify(bool on) {
    // Going through the host's thread also means the change is in force, between two messages,
    // when this returns.
    onHostThread([&] { mode_->host->window().readEvents = on; });
}

void DriverHost::keepEvents(bool on) {
    onHostThread([&] { mode_->host->window().keepEvents = on; });
}

void DriverHost::lean() {
    onHostThread([&] { mode_->host->window().lean = true; });
}

void DriverHost::serveNotifications() { mode_->host->serve(); }

std::vector<HostMessageBox> DriverHost::takeMessageBoxes() {
    std::vector<HostMessageBox> out;
    for (const MessageBoxCapture::Box& b : MessageBoxCapture::take()) out.push_back({b.text, b.title, b.style});
    return out;
}

std::vector<HostEvent> DriverHost::events() {
    std::vector<HostEvent> out;
    // The length isn't passed on separately, since data already has that size.
    for (const Event& e : mode_->host->window().events()) out.push_back({e.kind, e.channel, e.data, e.header});
    return out;
}

std::vector<HostNotification> DriverHost::notifications() {
    std::vector<HostNotification> out;
    // The window records notifications of this one message only, so every entry gets its number;
    // registering the same name again returns the same number.
    static const UINT notify = RegisterWindowMessageA(KIVDRV_NOTIFY_NAME);
    for (const auto& n : mode_->host->window().notifies()) out.push_back({n.first, n.second, notify});
    return out;
}

std::vector<std::string> DriverHost::requests() { return mode_->host->window().requests(); }

void DriverHost::clearEvents() { mode_->host->window().clear(); }

} // namespace testsupport
