// The node library with many engines and nothing to do: what its heap and resident memory grew
// by and its CPU per idle second, natively, with N engines (AGW engines and KISS TNCs over TCP
// in turn), each reached on loopback by a listener of this program that accepts and stays
// silent, as an idle TNC does. One stream is open, so every engine is wanted. One count of
// engines a run, so that no earlier run's memory is reused:
//   bench_idle_engines [ENGINES=8] [SECONDS=10]
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agwnode/agw_library.h"

namespace {

struct Listener {
    int fd = -1;
    int client = -1;
    std::uint16_t port = 0;
};

Listener listenOnLoopback() {
    Listener l;
    l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(l.fd, 2);
    socklen_t len = sizeof a;
    getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len);
    l.port = ntohs(a.sin_port);
    return l;
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long long heapBytes() {
    malloc_trim(0);
    return static_cast<long long>(mallinfo2().uordblks);
}

long long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

struct Figures {
    long long heap = 0, resident = 0;
    double cpuPerSecond = 0;
    bool reached = false;
};

Figures measure(int engines, int seconds) {
    std::vector<Listener> listeners;
    std::string ini = "[node]\ncallsigns = N0AAA\n[log]\nfile =\n[ports]\n";
    for (int i = 0; i < engines; ++i) {
        listeners.push_back(listenOnLoopback());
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
    const long long heap0 = heapBytes(), resident0 = residentBytes();
    {
        agw::AgwLibrary library(settings, layout, "", "bench", problems);
        library.setAppl(library.findFreeStream(), 2, 1);
        // Every engine reached: each listener has its client.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int reached = 0;
        while (reached < engines && std::chrono::steady_clock::now() < until) {
            for (Listener& l : listeners) {
                if (l.client >= 0) continue;
                pollfd p{l.fd, POLLIN, 0};
                if (::poll(&p, 1, 10) > 0) {
                    l.client = ::accept(l.fd, nullptr, nullptr);
                    ++reached;
                }
            }
        }
        f.reached = reached == engines;
        std::this_thread::sleep_for(std::chrono::seconds(2)); // past the first answers' waits
        f.heap = heapBytes() - heap0;
        f.resident = residentBytes() - resident0;
        const double cpu0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        f.cpuPerSecond = (cpuSeconds() - cpu0) / wall;
        library.shutdown(false);
    }
    for (Listener& l : listeners) {
        if (l.client >= 0) ::close(l.client);
        ::close(l.fd);
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const int engines = argc > 1 ? std::atoi(argv[1]) : 8;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const Figures f = measure(engines, seconds);
    std::printf("node library idle, natively, %d engine(s), %d s: heap +%.1f KiB, resident +%.1f KiB, CPU %.3f ms "
                "per second%s\n",
                engines, seconds, static_cast<double>(f.heap) / 1024.0, static_cast<double>(f.resident) / 1024.0,
                f.cpuPerSecond * 1000.0, f.reached ? "" : " (not every engine reached)");
    return f.reached ? 0 : 1;
}
