// The host stand-in natively: the driver linked into the test program, its window a fake that
// the platform layer posts to. A thread of the host's own runs the exports and reads an event
// for each notification, as the host's window thread does.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "framework/library_events.h"
#include "platform/linux/native_window.h"
#include "platform/windowing.h"
#include "tests/support/driver_host.h"
#include "tests/support/native_settings.h"

namespace testsupport {

const bool kUnderWine = false;

namespace {
// Process-wide and not per host, because the hook is a plain function pointer that carries no
// host. Boxes shown while several hosts exist land in one list.
std::mutex boxMutex;
std::vector<HostMessageBox> shownBoxes;
void recordBox(const char* text, const char* title, std::uint32_t style) {
    std::lock_guard<std::mutex> g(boxMutex);
    shownBoxes.push_back({text ? text : "", title ? title : "", style});
}
} // namespace

// The fake window and the host's thread in one object. The driver reaches it through posted() and
// sent(), tests reach it through run(), and loop() works off both queues on one thread, so the
// exports that run() carries and the reads on notification never overlap.
struct DriverHost::Mode : plat::NativeWindow {
    explicit Mode(DriverHost& host)
        : host_(host), notify_(plat::registerMessage(KIVDRV_NOTIFY_NAME)),
          request_(plat::registerMessage(KIVDRV_REQUEST_NAME)), thread_([this] { loop(); }) {
        plat::setMessageBoxHook(&recordBox);
    }
    // The flag is set under the mutex so that the loop can't miss it between testing its condition
    // and going to sleep. Joining here, before any member is destroyed, keeps the thread from
    // touching a queue that is gone. Jobs and notifications still queued are dropped, since the
    // loop looks at stop_ first.
    ~Mode() override {
        plat::setMessageBoxHook(nullptr);
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Only queues, so the posting thread never waits for the read.
    void posted(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard<std::mutex> g(m_);
        if (!lean) posts.push_back({wParam, lParam, message});
        if (message != notify_) return; // a number the test chose, recorded only
        // The port is all the queue needs: kind and channel come back from the read itself.
        notifications_.push_back(KIV_NOTIFY_PORT(lParam));
        wake_.notify_one(); // or read by the job that runs, when it serves notifications
    }
    // Answers at once on the calling thread, as the sender needs the result.
    std::intptr_t sent(std::uint32_t message, std::uintptr_t, std::intptr_t lParam) override {
        if (message != request_) return 0;
        {
            std::lock_guard<std::mutex> g(m_);
            if (!lean) requests.push_back(reinterpret_cast<const char*>(lParam));
        }
        // Called with m_ released, so that the answer function may itself use host methods that
        // lock it, such as requests().
        return host_.answer ? host_.answer(reinterpret_cast<const char*>(lParam)) : 0;
    }

    void run(const std::function<void()>& fn) {
        // Queueing from the host's own thread would wait for a loop that can't turn until this
        // call returns.
        if (std::this_thread::get_id() == thread_.get_id()) return fn();
        bool done = false;
        std::unique_lock<std::mutex> g(m_);
        // The job refers to fn and done on this stack frame, which stays valid because the wait
        // below ends only after done is set.
        jobs_.push_back([&] {
            fn();
            std::lock_guard<std::mutex> d(m_);
            done = true;
            // Callers on several threads share done_, so all are woken and each tests its own
            // flag.
            done_.notify_all();
        });
        wake_.notify_one();
        done_.wait(g, [&] { return done; });
    }

    void loop() {
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            wake_.wait(g, [&] { return stop_ || !jobs_.empty() || !notifications_.empty(); });
            if (stop_) return;
            // Jobs go before notifications, and one item is served per turn. With one job and two
            // notifications queued, the job runs first; a job that arrives during the first read
            // then runs before the second.
            if (!jobs_.empty()) {
                std::function<void()> job = std::move(jobs_.front());
                jobs_.pop_front();
                // The mutex isn't recursive, and an export called by the job may post to this
                // window, which locks it in posted().
                g.unlock();
                job();
                g.lock();
                continue;
            }
            serveOne(g);
        }
    }

    // On the host's thread, with m_ held: reads the event of the oldest notification.
    void serveOne(std::unique_lock<std::mutex>& g) {
        const std::int32_t port = notifications_.front();
        notifications_.pop_front();
        // A notification that comes while reading is off or the driver is unloaded is used up
        // here, not kept; turning reading on again doesn't bring it back.
        if (!readOnNotify || !loaded) return;
        // Released for the read and for onEvent, either of which may lead back into a method that
        // locks m_.
        g.unlock();
        HostEvent e;
        const bool got = host_.read(port, e);
        if (got && host_.onEvent) host_.onEvent(e);
        g.lock();
        // The flags are looked at after onEvent and under the lock, so a keepEvents(false) made
        // inside onEvent already holds for this event.
        if (got && keepEvents && !lean) events.push_back(e);
    }

    // Meant for a job running on the host's thread. It also takes notifications that arrive during
    // its own reads, and leaves queued jobs to the loop.
    void serveAll() {
        std::unique_lock<std::mutex> g(m_);
        while (!notifications_.empty()) serveOne(g);
    }

    DriverHost& host_;
    std::unique_ptr<SettingsBeside> settings; // where the driver looks for its settings file
    // Set before the thread starts and never changed, hence read without the mutex.
    const std::uint32_t notify_, request_;
    std::mutex m_; // guards what follows
    std::condition_variable wake_, done_; // the host's thread waits on the one, run's callers on the other
    std::deque<std::function<void()>> jobs_;
    std::deque<std::int32_t> notifications_;
    std::vector<HostEvent> events;
    std::vector<std::string> requests;
    std::vector<HostNotification> posts;
    bool readOnNotify = true;
    bool keepEvents = true;
    bool lean = false;
    bool loaded = true;
    bool stop_ = false;
    std::thread thread_; // last: it starts once the rest is made
};

// The host's mode_ is its last member, so answer and onEvent exist before this thread starts and
// are destroyed only after it has been joined.
DriverHost::DriverHost(const char*) : mode_(new Mode(*this)) {}

DriverHost::DriverHost(const char*, const char* settingsName, const std::string& settingsText)
    : mode_(new Mode(*this)) {
    mode_->settings.reset(new SettingsBeside(settingsName, settingsText));
}
DriverHost::DriverHost(const DriverExports&) : mode_(new Mode(*this)) {}
// Defined here because the unique_ptr needs the complete Mode to delete it.
DriverHost::~DriverHost() = default;

std::string DriverHost::fileBeside(const std::string& name) {
    return mode_->settings ? mode_->settings->readBeside(name) : std::string();
}

bool DriverHost::loaded() const {
    std::lock_guard<std::mutex> g(mode_->m_);
    return mode_->loaded;
}

// The library stays mapped natively: after the unload's clean-up it can be opened again.
bool DriverHost::load() {
    std::lock_guard<std::mutex> g(mode_->m_);
    mode_->loaded = true;
    return true;
}

void DriverHost::unload() {
    onHostThread([&] {
        // The clean-up runs without m_, so a notification posted meanwhile can still be queued.
        // Once loaded is false, such notifications are discarded unread.
        kiv::onProcessDetach(nullptr, kiv::DetachKind::LibraryUnload);
        std::lock_guard<std::mutex> g(mode_->m_);
        mode_->loaded = false;
    });
}

std::int32_t DriverHost::open(std::int32_t port, const KivPortConfig& config) {
    std::int32_t r = 0;
    // The export gets the address of a copy, so the caller's config can't be altered through it.
    KivPortConfig c = config;
    onHostThread([&] { r = OpenKivDriver(port, static_cast<plat::NativeWindow*>(mode_.get()), &c); });
    return r;
}

std::int32_t DriverHost::close(std::int32_t port) {
    std::int32_t r = 0;
    onHostThread([&] { r = CloseKivDriver(port); });
    return r;
}

std::int32_t DriverHost::write(std::int32_t port, std::int32_t kind, std::int32_t channel, const void* data,
                               std::int32_t length, std::int32_t* tag) {
    std::int32_t r = 0;
    onHostThread([&] { r = WriteKivDriver(port, kind, channel, data, length, tag); });
    return r;
}

std::int32_t DriverHost::stat(std::int32_t port, std::int32_t request, std::int32_t channel, void* buffer) {
    std::int32_t r = 0;
    onHostThread([&] { r = StatKivDriver(port, request, channel, buffer, 0); });
    return r;
}

std::int32_t DriverHost::readExport(std::int32_t* port, std::int32_t* kind, std::int32_t* channel, char* data,
                                    std::int32_t* length, KivFrameHeader* header) {
    return ReadKivDriver(port, kind, channel, data, length, header);
}

// The cast settles on the base class's address before the type is lost in void*; open() hands the
// driver the same pointer.
void* DriverHost::window() const { return static_cast<plat::NativeWindow*>(mode_.get()); }

void DriverHost::onHostThread(const std::function<void()>& fn) { mode_->run(fn); }

void DriverHost::readOnNotify(bool on) {
    std::lock_guard<std::mutex> g(mode_->m_);
    mode_->readOnNotify = on;
}

void DriverHost::keepEvents(bool on) {
    std::lock_guard<std::mutex> g(mode_->m_);
    mode_->keepEvents = on;
}

void DriverHost::lean() {
    std::lock_guard<std::mutex> g(mode_->m_);
    mode_->lean = true;
}

void DriverHost::serveNotifications() { mode_->serveAll(); }

std::vector<HostMessageBox> DriverHost::takeMessageBoxes() {
    std::lock_guard<std::mutex> g(boxMutex);
    std::vector<HostMessageBox> out;
    // Swapping under the lock empties the record, so the next call returns only newer boxes.
    out.swap(shownBoxes);
    return out;
}

std::vector<HostEvent> DriverHost::events() {
    std::lock_guard<std::mutex> g(mode_->m_);
    return mode_->events;
}

std::vector<std::string> DriverHost::requests() {
    std::lock_guard<std::mutex> g(mode_->m_);
    return mode_->requests;
}

// Clears the records but not the queue of unread notifications: an event still waiting to be read
// can appear in events() afterwards.
void DriverHost::clearEvents() {
    std::lock_guard<std::mutex> g(mode_->m_);
    mode_->events.clear();
    mode_->requests.clear();
    mode_->posts.clear();
}

std::vector<HostNotification> DriverHost::notifications() {
    std::lock_guard<std::mutex> g(mode_->m_);
    return mode_->posts;
}

} // namespace testsupport
