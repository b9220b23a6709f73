// A reading host for the native reliability tests: the host thread reads every event with
// ReadKivDriver into a HostLedger. Callers are testsupport::LoopbackCaller.
#pragma once
#include <gtest/gtest.h>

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
#include "tests/support/driver_host.h"
#include "tests/support/host_ledger.h"
#include "tests/support/loopback_caller.h"

namespace reliability {

using testsupport::freeTcpPort;
using testsupport::loopbackAddress;
using testsupport::openDescriptors;

inline int envOr(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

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
