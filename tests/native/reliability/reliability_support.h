// Loopback callers and a reading host for the native reliability tests: the host thread reads
// every event with ReadKivDriver into a HostLedger.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "kivdrv.h"
#include "platform/linux/native_window.h"
#include "tests/support/host_ledger.h"
#include "tests/support/native_loopback.h"

namespace reliability {

inline int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

inline int envOr(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

using testsupport::freeTcpPort;

using testsupport::loopbackAddress;

// A connected caller's descriptor, or -1. receiveBuffer > 0 sets the receive buffer first;
// `from` (a loopback address, network byte order) is the caller's own address, 127.0.0.1 if 0.
inline int connectTo(uint16_t port, int receiveBuffer = 0, in_addr_t from = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (from && !testsupport::bindSource(fd, from)) {
        close(fd);
        return -1;
    }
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

inline bool sendText(int fd, const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

inline bool readUntil(int fd, const std::string& needle, std::string& seen, int timeoutMs = 10000) {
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

// True when the peer closes within timeoutMs (whatever it sends first is read and dropped).
inline bool closedByPeer(int fd, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return false;
        char buf[65536];
        if (recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
}

// The host's window: records nothing (so the heap figures are the driver's), answers each
// login request through `answer` (by default 1: ask for the password, then admit).
class SilentHost : public plat::NativeWindow {
public:
    std::function<std::intptr_t(const char* text)> answer;
    void posted(std::uint32_t, std::uintptr_t, std::intptr_t) override {}
    std::intptr_t sent(std::uint32_t, std::uintptr_t, std::intptr_t lParam) override {
        return answer ? answer(reinterpret_cast<const char*>(lParam)) : 1;
    }
    void* window() { return static_cast<plat::NativeWindow*>(this); }
};

using testsupport::HostLedger;
using testsupport::visit;

// Reads every event of one port until it is destroyed.
class EventReader {
public:
    EventReader(int32_t port, HostLedger& ledger) : port_(port), ledger_(ledger), thread_([this] { loop(); }) {}
    ~EventReader() { stop(); }
    // The host's exports run in one thread at a time: stop reading before the port closes.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void loop() {
        while (!stop_) {
            int32_t kind, channel, length;
            char data[256];
            KivFrameHeader header;
            if (!ReadKivDriver(&port_, &kind, &channel, data, &length, &header)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            ledger_.record(kind, channel, std::string(data, static_cast<size_t>(length)));
        }
    }
    int32_t port_;
    HostLedger& ledger_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace reliability
