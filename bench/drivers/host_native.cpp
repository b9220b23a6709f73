// The benchmark host natively: the driver's exports linked in, a stand-in window whose posted
// notifications wake the host's thread, which reads one event per notification.
#include <dirent.h>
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
        cv_.notify_all();
        thread_.join();
    }

    bool load(const char* driver) override { return std::strcmp(driver, "ipgate") == 0; }
    bool open(int32_t port, int32_t tcpPort, int32_t channels, const char* callsign) override {
        KivPortConfig c{};
        c.tcpPort = tcpPort;
        c.channelCount = channels;
        std::strncpy(c.callsign, callsign, sizeof c.callsign - 1);
        return OpenKivDriver(port, static_cast<plat::NativeWindow*>(this), &c) == 1;
    }
    bool close(int32_t port) override { return CloseKivDriver(port) == 1; }
    void run(const std::function<void(const std::function<void()>&)>& fn) override {
        fn([] {}); // the host's reading thread runs beside the caller natively
    }
    int32_t write(int32_t port, int32_t kind, int32_t channel, const void* bytes, int32_t length) override {
        return WriteKivDriver(port, kind, channel, bytes, length, nullptr);
    }
    void* nodeFunction(const char*) override { return nullptr; }

    void posted(std::uint32_t, std::uintptr_t, std::intptr_t lParam) override {
        {
            std::lock_guard<std::mutex> g(m_);
            notifications_.push_back(KIV_NOTIFY_PORT(lParam));
        }
        cv_.notify_one();
    }
    std::intptr_t sent(std::uint32_t, std::uintptr_t, std::intptr_t) override { return 1; }

private:
    void loop() {
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            cv_.wait(g, [&] { return stop_ || !notifications_.empty(); });
            if (stop_) return;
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

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<int32_t> notifications_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace

std::unique_ptr<DriverHost> makeHost() { return std::make_unique<NativeHost>(); }

const char* systemName() { return "native"; }

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::uint64_t> threadIds() {
    std::vector<std::uint64_t> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ids.push_back(std::strtoull(e->d_name, nullptr, 10));
        closedir(d);
    }
    return ids;
}

double threadsCpuSeconds(const std::vector<std::uint64_t>& ids) {
    // schedstat's first field: nanoseconds the thread has run.
    double total = 0;
    for (std::uint64_t id : ids) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%llu/schedstat", static_cast<unsigned long long>(id));
        if (FILE* f = std::fopen(path, "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(f, "%llu", &ns) == 1) total += ns / 1e9;
            std::fclose(f);
        }
    }
    return total;
}

long long heapInUse() {
    malloc_trim(0);
    return static_cast<long long>(mallinfo2().uordblks);
}

long openHandles() {
    long n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n - 3; // ".", ".." and the directory's own descriptor
}

} // namespace benchhost
