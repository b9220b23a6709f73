// Push and pop pairs per second: one thread alone, and a second thread pushing while the first pops.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "framework/event_queue.h"

namespace {

void PushPopOneThread(benchmark::State& state) {
    kiv::DriverPort port; // no host window: nothing is posted
    const char line[64] = "a line of data from a caller, ending in a carriage return\r";
    for (auto _ : state) {
        kiv::pushEvent(&port, 1, KIV_KIND_DATA, line, sizeof line);
        kiv::freeEvent(kiv::popEvent(&port));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PushPopOneThread);

void PushWhilePopping(benchmark::State& state) {
    kiv::DriverPort port;
    std::atomic<bool> stop{false};
    const char line[64] = "a line of data from a caller, ending in a carriage return\r";
    std::atomic<long> pushed{0};
    std::thread pusher([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            // Keep the queue short so the benchmark measures contention, not memory growth.
            if (pushed.load(std::memory_order_relaxed) < 1024) {
                kiv::pushEvent(&port, 1, KIV_KIND_DATA, line, sizeof line);
                pushed.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    for (auto _ : state) {
        kiv::DriverEvent* e;
        while (!(e = kiv::popEvent(&port))) {
        }
        pushed.fetch_sub(1, std::memory_order_relaxed);
        kiv::freeEvent(e);
    }
    stop = true;
    pusher.join();
    kiv::freeAllEvents(&port);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PushWhilePopping)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
