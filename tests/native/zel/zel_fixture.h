// The node driver built natively over the simulated node library and the fake hidden window.
// Messages that the simulator posts wait in the fake window until deliver() dispatches them.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/event_queue.h"
#include "kivdrv.h"
#include "platform/linux/node_window_fake.h"
#include "tests/support/driver_host.h"
#include "tests/support/port_config.h"
#include "tools/zel32sim/sim_script.h"
#include "tools/zel32sim/simulator.h"
#include "zel/node_port.h"

namespace zeltest {

struct Event {
    int32_t kind = 0, channel = 0, length = 0;
    std::string data;
    KivFrameHeader header{};
};

using testsupport::nodeConfig;

inline std::string win(const void* window) { return zel32::NodeSimulator::windowText(window); }

class NodeDriver : public ::testing::Test {
protected:
    static constexpr int32_t kHostPort = 7;
    testsupport::DriverHost host{"zel.dll"};

    void SetUp() override {
        host.readOnNotify(false); // the test reads the events itself
        SimReset();
        plat::fakeNodeWindowReset();
        kiv::messageNumbers().notify = 0;
    }
    void TearDown() override {
        CloseKivDriver(0);
        SimReset();
    }

    // Opens with `channels` channels over `streams` free node streams (1..streams) and clears
    // the call log.
    void open(int32_t channels, int32_t streams, bool withHost = true) {
        SimAddStreams(1, streams);
        KivPortConfig c = nodeConfig(channels);
        ASSERT_EQ(1, OpenKivDriver(kHostPort, withHost ? host.window() : nullptr, &c));
        SimClearCalls();
    }
    plat::Window hidden() { return zel::nodeGlobals().hiddenWindow; }
    uint32_t nodeMessage() { return zel::nodeGlobals().nodeMessage; }
    int deliver() { return plat::fakeDeliverPosted(hidden()); }
    std::intptr_t dispatch(uint32_t message, std::uintptr_t w, std::intptr_t l) {
        return plat::fakeDispatch(hidden(), message, w, l);
    }
    // A node message as the node posts it, dispatched at once.
    void nodeSignal(int32_t stream, std::intptr_t bits) {
        dispatch(nodeMessage(), static_cast<std::uintptr_t>(stream), bits);
    }

    // Connects the stream's session as the node reports it, then forgets the calls and events.
    void connected(int32_t stream, const char* call = "G4XYZ") {
        SimConnect(stream, call);
        deliver();
        events();
        SimClearCalls();
    }

    std::vector<std::string> calls() { return zel32::simulator().calls(); }
    std::vector<Event> events() {
        std::vector<Event> out;
        for (;;) {
            Event e;
            char data[256];
            int32_t port = kHostPort;
            if (!ReadKivDriver(&port, &e.kind, &e.channel, data, &e.length, &e.header)) return out;
            e.data.assign(data, static_cast<size_t>(e.length > 0 ? e.length : 0));
            out.push_back(e);
        }
    }
    zel::NodeChannel& channel(int32_t c) { return zel::nodeState(zel::currentNodePort())->channels[c]; }

    int32_t command(int32_t ch, const std::string& text) {
        return WriteKivDriver(0, KIV_KIND_COMMAND, ch, text.c_str(), static_cast<int32_t>(text.size()), nullptr);
    }
    int32_t parameter(const char* text) { return StatKivDriver(0, KIV_STAT_PARAMETER, 0, const_cast<char*>(text), 0); }
};

inline KivChannelStatus statusOf(const Event& e) {
    KivChannelStatus s{};
    std::memcpy(&s, e.data.data(), e.data.size() < sizeof s ? e.data.size() : sizeof s);
    return s;
}

} // namespace zeltest
