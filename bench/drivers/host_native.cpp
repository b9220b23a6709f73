// The benchmark host natively: the driver's exports linked in, and a stand-in window whose
// posted notifications queue up for the host's thread. That thread reads one event per
// notification, and runs the benchmark's write loops (run), reading what has arrived each time
// the loop pumps: the same order of work as the message loop of the host under Wine.
#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "bench/drivers/bench_host.h"
#include "kivdrv.h"
#include "platform/linux/native_window.h"

namespace benchhost {

namespace {

class NativeHost : public DriverHost, public plat::NativeWindow {
public:
    NativeHost() : thread_([this] { loop(); }) {}
    ~NativeHost() override {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    bool load(const char* driver) override { return std::strcmp(driver, "ipgate") == 0; }
    bool open(int32_t port, int32_t tcpPort, int32_t channels, const char* callsign) override {
        KivPortConfig c{};
        c.tcpPort = tcpPort;
        c.channelCount = channels;
        std::strncpy(c.callsign, callsign, sizeof c.callsign - 1);
        int32_t rc = 0;
        plat::NativeWindow* window = this;
        run([&](const std::function<void()>&) { rc = OpenKivDriver(port, window, &c); });
        return rc == 1;
    }
    bool close(int32_t port) override {
        int32_t rc = 0;
        run([&](const std::function<void()>&) { rc = CloseKivDriver(port); });
        return rc == 1;
    }
    void run(const std::function<void(const std::function<void()>&)>& fn) override {
        std::unique_lock<std::mutex> g(m_);
        job_ = &fn;
        wake_.notify_one();
        done_.wait(g, [&] { return job_ == nullptr; });
    }
    int32_t write(int32_t port, int32_t kind, int32_t channel, const void* bytes, int32_t length) override {
        return WriteKivDriver(port, kind, channel, bytes, length, nullptr);
    }
    void* nodeFunction(const char*) override { return nullptr; }

    void posted(std::uint32_t, std::uintptr_t, std::intptr_t lParam) override {
        std::lock_guard<std::mutex> g(m_);
        notifications_.push_back(KIV_NOTIFY_PORT(lParam));
        if (!inJob_) wake_.notify_one(); // a running job reads it at its next pump
    }
    std::intptr_t sent(std::uint32_t, std::uintptr_t, std::intptr_t) override { return 1; }

private:
    // The host's thread. Called with m_ held; reads the events of every notification queued.
    void readPending(std::unique_lock<std::mutex>& g) {
        while (!notifications_.empty()) {
            int32_t port = notifications_.front();
            notifications_.pop_front();
            g.unlock();
            int32_t kind = 0, channel = 0, length = 0;
            char data[KIV_EVENT_DATA_MAX];
            KivFrameHeader header;
            if (ReadKivDriver(&port, &kind, &channel, data, &length, &header))
                ledger.onEvent(kind, channel, data, length);
            g.lock();
        }
    }

    void loop() {
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            wake_.wait(g, [&] { return stop_ || job_ || !notifications_.empty(); });
            if (stop_) return;
            readPending(g);
            if (!job_) continue;
            inJob_ = true;
            g.unlock();
            const std::function<void()> pump = [&] {
                std::unique_lock<std::mutex> inner(m_);
                readPending(inner);
            };
            (*job_)(pump);
            g.lock();
            inJob_ = false;
            job_ = nullptr;
            done_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable wake_, done_; // the host's thread; the callers of run
    std::deque<int32_t> notifications_;
    const std::function<void(const std::function<void()>&)>* job_ = nullptr;
    bool inJob_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace

std::unique_ptr<DriverHost> makeHost() { return std::make_unique<NativeHost>(); }

const char* systemName() { return "native"; }

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t); // every thread, in nanoseconds
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double serverCpuSeconds() { return -1; }

long long heapInUse() {
    malloc_trim(0);
    return static_cast<long long>(mallinfo2().uordblks);
}

} // namespace benchhost
