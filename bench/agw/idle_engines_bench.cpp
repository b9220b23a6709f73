// The node library with many engines and nothing to do: what its heap and resident memory grew
// by and its CPU per idle second, natively and under Wine, with N engines (AGW engines and KISS
// TNCs over TCP in turn), each reached on loopback by a listener of this program that accepts
// and stays silent, as an idle TNC does. One stream is open, so every engine is wanted. Under
// Wine the wine server's CPU is shown too: it does much of Winsock's work. One count of engines
// a run, so that no earlier run's memory is reused. Beside the figures, the CPU of the same
// process for as long before the library is made:
//   bench_idle_engines [ENGINES=8] [SECONDS=10]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "agwnode/agw_library.h"
#include "bench/drivers/bench_host.h"
#include "bench/drivers/bench_net.h"

namespace {

struct Listener {
    benchnet::Sock socket = benchnet::kBad;
    benchnet::Sock client = benchnet::kBad;
    std::uint16_t port = 0;
};

struct Cpu {
    double process = 0, server = -1; // seconds of CPU per second; server -1: none (natively)
};

// The CPU per second of this process and of the wine server over the next seconds.
Cpu idleCpu(int seconds) {
    const double cpu0 = benchhost::processCpuSeconds(), server0 = benchhost::serverCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Cpu c;
    c.process = (benchhost::processCpuSeconds() - cpu0) / wall;
    if (server0 >= 0) c.server = (benchhost::serverCpuSeconds() - server0) / wall;
    return c;
}

struct Figures {
    long long heap = 0, resident = 0;
    Cpu idle, baseline; // the library's engines idle; the same process before the library
    bool reached = false;
};

Figures measure(int engines, int seconds) {
    std::vector<Listener> listeners(static_cast<std::size_t>(engines));
    std::string ini = "[node]\ncallsigns = N0AAA\n[log]\nfile =\n[ports]\n";
    for (int i = 0; i < engines; ++i) {
        listeners[static_cast<std::size_t>(i)].socket =
            benchnet::listenLoopback(&listeners[static_cast<std::size_t>(i)].port);
        ini += std::to_string(i + 1) + " = e" + std::to_string(i) + "\n";
    }
    for (int i = 0; i < engines; ++i)
        ini += "[engine e" + std::to_string(i) + "]\nkind = " + (i % 2 ? "kiss-tcp" : "agw") +
               "\nport = " + std::to_string(listeners[static_cast<std::size_t>(i)].port) + "\n";
    agw::NodeSettings settings;
    agw::EngineLayout layout;
    std::vector<std::string> problems;
    agw::readLibrarySettings(kiv::parseSettings(ini), settings, layout, problems);
    for (const std::string& p : problems) std::printf("settings: %s\n", p.c_str());

    Figures f;
    f.baseline = idleCpu(seconds);
    const long long heap0 = benchhost::heapInUse(), resident0 = benchhost::residentBytes();
    {
        agw::AgwLibrary library(settings, layout, "", "bench", problems);
        library.setAppl(library.findFreeStream(), 2, 1);
        // Every engine reached: each listener has its client.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int reached = 0;
        while (reached < engines && std::chrono::steady_clock::now() < until) {
            std::vector<benchnet::Sock> waiting;
            std::vector<Listener*> of;
            for (Listener& l : listeners)
                if (l.client == benchnet::kBad) {
                    waiting.push_back(l.socket);
                    of.push_back(&l);
                }
            std::vector<int> ready;
            if (benchnet::waitReadable(waiting, ready, 100) <= 0) continue;
            for (int i : ready) {
                Listener& l = *of[static_cast<std::size_t>(i)];
                l.client = benchnet::acceptOne(l.socket);
                if (l.client != benchnet::kBad) ++reached;
            }
        }
        f.reached = reached == engines;
        std::this_thread::sleep_for(std::chrono::seconds(2)); // past the first answers' waits
        f.heap = benchhost::heapInUse() - heap0;
        f.resident = benchhost::residentBytes() - resident0;
        f.idle = idleCpu(seconds);
        library.shutdown(false);
    }
    for (Listener& l : listeners) {
        if (l.client != benchnet::kBad) benchnet::closeSock(l.client);
        benchnet::closeSock(l.socket);
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const int engines = argc > 1 ? std::atoi(argv[1]) : 8;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    benchnet::start();
    const Figures f = measure(engines, seconds);
    auto ms = [](double perSecond) { return perSecond * 1000.0; };
    std::printf("node library idle, %s, %d engine(s), %d s: heap +%.1f KiB, resident +%.1f KiB, CPU %.3f ms per second",
                benchhost::systemName(), engines, seconds, static_cast<double>(f.heap) / 1024.0,
                static_cast<double>(f.resident) / 1024.0, ms(f.idle.process));
    if (f.idle.server >= 0) std::printf(", wine server %.3f ms per second", ms(f.idle.server));
    std::printf(" (before the library: %.3f ms", ms(f.baseline.process));
    if (f.baseline.server >= 0) std::printf(", wine server %.3f ms", ms(f.baseline.server));
    std::printf(")%s\n", f.reached ? "" : " (not every engine reached)");
    return f.reached ? 0 : 1;
}
