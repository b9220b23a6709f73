// Soak: thousands of callers connect, log in, exchange lines and leave, against one port.
// Every line must reach the host once and in order, and the port must end with the
// descriptors and heap it started with.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kivdrv.h"
#include "tests/support/native_host.h"

namespace {

int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

uint16_t freeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

int connectTo(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool readUntil(int fd, const std::string& needle, std::string& seen, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (seen.find(needle) == std::string::npos) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return false;
        char buf[1024];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// What the host has seen, gathered by the thread that reads the events.
struct HostLedger {
    std::mutex m;
    std::condition_variable cv;
    std::map<int32_t, std::string> callOnChannel;   // connected channels
    std::map<std::string, std::string> dataByCall;  // every Data byte, per caller
    std::map<std::string, int> connectedCount;
    int disconnects = 0;
};

} // namespace

TEST(Soak, ConnectLoginExchangeLeaveCycles) {
    const int cycles = std::getenv("KIV_SOAK_CYCLES") ? std::atoi(std::getenv("KIV_SOAK_CYCLES")) : 10000;
    const int callers = 8;
    const int linesPerCycle = 3;

    testsupport::RecordingHost host;
    host.answer = [](uint32_t, uintptr_t, const char*) -> intptr_t { return 1; }; // ask password, then admit
    uint16_t tcp = freeTcpPort();
    KivPortConfig config{};
    config.tcpPort = tcp;
    config.channelCount = callers;
    std::strcpy(config.callsign, "N0BBS");

    // Warm up once so that lazily made buffers do not count as growth.
    const int fdsBefore = openDescriptors();
    ASSERT_EQ(1, OpenKivDriver(1, host.window(), &config));
    ASSERT_EQ(1, CloseKivDriver(1));
    const size_t heapBefore = mallinfo2().uordblks;
    ASSERT_EQ(1, OpenKivDriver(1, host.window(), &config));

    HostLedger ledger;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        const int32_t port = 1;
        while (!stop) {
            int32_t kind, channel, length;
            char data[256];
            KivFrameHeader header;
            if (!ReadKivDriver(&port, &kind, &channel, data, &length, &header)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            std::string text(data, static_cast<size_t>(length));
            std::lock_guard<std::mutex> g(ledger.m);
            if (kind == KIV_KIND_COMMAND && text.find(") CONNECTED to ") != std::string::npos) {
                std::string call = text.substr(text.find(" to ") + 4);
                ledger.callOnChannel[channel] = call;
                ledger.connectedCount[call]++;
            } else if (kind == KIV_KIND_COMMAND && text.find(") DISCONNECTED fm ") != std::string::npos) {
                ledger.callOnChannel.erase(channel);
                ledger.disconnects++;
            } else if (kind == KIV_KIND_DATA) {
                auto it = ledger.callOnChannel.find(channel);
                ASSERT_NE(ledger.callOnChannel.end(), it) << "data on channel " << channel << " before its login";
                ledger.dataByCall[it->second] += text;
            }
            ledger.cv.notify_all();
        }
    });

    std::atomic<int> failures{0};
    auto caller = [&](int who) {
        for (int cycle = who; cycle < cycles; cycle += callers) {
            std::string call = "C" + std::to_string(cycle);
            int fd = connectTo(tcp);
            std::string seen;
            bool ok = fd >= 0 && readUntil(fd, "Callsign : ", seen);
            ok = ok && send(fd, (call + "\r").data(), call.size() + 1, MSG_NOSIGNAL) > 0 && readUntil(fd, "Password : ", seen);
            ok = ok && send(fd, "secret\r", 7, MSG_NOSIGNAL) > 0;
            if (ok) {
                std::unique_lock<std::mutex> g(ledger.m);
                ok = ledger.cv.wait_for(g, std::chrono::seconds(10), [&] { return ledger.connectedCount[call] == 1; });
            }
            std::string expected;
            for (int i = 0; ok && i < linesPerCycle; ++i) {
                std::string line = call + " line " + std::to_string(i) + "\r";
                expected += line;
                ok = send(fd, line.data(), line.size(), MSG_NOSIGNAL) > 0 && readUntil(fd, line + "\n", seen);
            }
            if (ok) {
                std::unique_lock<std::mutex> g(ledger.m);
                ok = ledger.cv.wait_for(g, std::chrono::seconds(10), [&] { return ledger.dataByCall[call] == expected; });
            }
            if (!ok && failures++ < 5) ADD_FAILURE() << "cycle " << cycle << " failed; caller saw: " << seen;
            if (fd >= 0) close(fd);
        }
    };
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) threads.emplace_back(caller, i);
    for (auto& t : threads) t.join();
    {
        std::unique_lock<std::mutex> g(ledger.m);
        ledger.cv.wait_for(g, std::chrono::seconds(10), [&] { return ledger.disconnects == cycles; });
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    reader.join();
    ASSERT_EQ(1, CloseKivDriver(1));

    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(cycles, ledger.disconnects) << "every departure reported once";
    for (auto& [call, count] : ledger.connectedCount) EXPECT_EQ(1, count) << call;
    EXPECT_EQ(fdsBefore, openDescriptors()) << "descriptors left behind";
    ledger.callOnChannel.clear();
    ledger.dataByCall.clear();
    ledger.connectedCount.clear();
    threads.clear();
    threads.shrink_to_fit();
    malloc_trim(0);
    const size_t heapAfter = mallinfo2().uordblks;
    EXPECT_LT(heapAfter, heapBefore + 256 * 1024) << "heap grew from " << heapBefore << " to " << heapAfter;
    std::printf("soak: %d cycles in %.1f s (%.0f cycles/s), heap %zu -> %zu bytes\n", cycles, seconds,
                cycles / seconds, heapBefore, heapAfter);
}
