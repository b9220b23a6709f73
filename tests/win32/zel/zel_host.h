// zel.dll under Wine, loaded by the host stand-in, over the simulated zel32.dll. The exports run
// on the host's thread, so the driver's hidden window belongs to that thread and its loop.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kivdrv.h"
#include "tests/support/port_config.h"
#include "tests/support/node_sim_calls.h"
#include "tests/support/driver_host.h"
#include "tools/zel32sim/sim_script.h"

namespace zeltest {

using Calls = std::vector<std::string>;

using testsupport::simCalls;

inline std::vector<std::string> simCallsBesidesPoll() {
    std::vector<std::string> out;
    for (auto& c : simCalls())
        if (c.rfind("TXCount(", 0) != 0 && c != "GetFreeBuffs()") out.push_back(c);
    return out;
}

inline std::string win(const void* window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    return text;
}

using testsupport::nodeConfig;

inline KivChannelStatus statusOf(const testsupport::HostEvent& e) { return e.status(); }

class ZelHost : public ::testing::Test {
protected:
    static constexpr int32_t kHostPort = 7;
    std::unique_ptr<testsupport::DriverHost> host;

    void SetUp() override {
        SimReset();
        host.reset(new testsupport::DriverHost("zel.dll"));
        ASSERT_TRUE(host->loaded());
    }
    void TearDown() override {
        if (host->loaded()) host->close(0);
        host.reset();
        SimReset();
    }

    void open(int32_t channels, int32_t streams) {
        SimAddStreams(1, streams);
        ASSERT_EQ(1, host->open(kHostPort, nodeConfig(channels)));
        SimClearCalls();
    }
    HMODULE module() { return GetModuleHandleA("zel.dll"); }
    HWND hidden() { return static_cast<HWND>(SimStreamWindow(1)); }
    DWORD hostThread() { return GetWindowThreadProcessId(static_cast<HWND>(host->window()), nullptr); }
    // Lets the host's loop run for `ms`, then serves what is queued for its windows by then.
    void pump(int ms = 100) {
        Sleep(ms);
        host->onHostThread([&] { host->serveNotifications(); });
    }
    bool pumpUntil(const std::function<bool()>& done, int ms = 3000) { return host->waitUntil(done, ms); }
    size_t eventCount() { return host->events().size(); }
    // Events read by the host since the last take.
    std::vector<testsupport::HostEvent> take() {
        auto e = host->events();
        host->clearEvents();
        return e;
    }
    void connected(int32_t stream, const char* call = "G4XYZ") {
        SimConnect(stream, call);
        pump();
        take();
        SimClearCalls();
    }
};

} // namespace zeltest
