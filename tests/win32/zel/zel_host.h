// zel.dll under Wine, loaded by a host window on the test's thread, over the simulated zel32.dll.
// The hidden window belongs to the thread that opens the port; pump() runs that thread's loop.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kivdrv.h"
#include "tests/support/port_config.h"
#include "tests/support/node_sim_calls.h"
#include "tests/support/win32_host.h"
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

inline KivChannelStatus statusOf(const testsupport::Event& e) {
    KivChannelStatus s{};
    std::memcpy(&s, e.data.data(), e.data.size() < sizeof s ? e.data.size() : sizeof s);
    return s;
}

class ZelHost : public ::testing::Test {
protected:
    static constexpr int32_t kHostPort = 7;
    testsupport::DriverDll dll;
    testsupport::HostWindow* host = nullptr;

    void SetUp() override {
        SimReset();
        ASSERT_TRUE(dll.load("zel.dll"));
        host = new testsupport::HostWindow(&dll);
    }
    void TearDown() override {
        if (dll.module) dll.close(0);
        delete host;
        dll.unload();
        SimReset();
    }

    void open(int32_t channels, int32_t streams) {
        SimAddStreams(1, streams);
        KivPortConfig c = nodeConfig(channels);
        ASSERT_EQ(1, dll.open(kHostPort, host->hwnd(), &c));
        SimClearCalls();
    }
    HWND hidden() { return static_cast<HWND>(SimStreamWindow(1)); }
    void pump(int ms = 100) { host->pumpFor(ms); }
    bool pumpUntil(const std::function<bool()>& done, int ms = 3000) { return host->pumpUntil(done, ms); }
    // Events read by the host window since the last take.
    std::vector<testsupport::Event> take() {
        auto e = host->events();
        host->clear();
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
