// What the node driver's scenarios share: a host over zel with the simulated node library
// reset around each test, and the node calls an action makes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/driver_host.h"
#include "tests/support/port_config.h"
#include "tests/support/node_sim_calls.h"
#include "tools/zel32sim/sim_script.h"

namespace zelscenario {

using Calls = std::vector<std::string>;
constexpr std::int32_t kHostPort = 7;

class NodeHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimReset();
        ASSERT_TRUE(host.loaded());
    }
    void TearDown() override {
        host.unload();
        SimReset();
    }
    // The node calls that `fn` makes, on the host's thread: the driver's timer, which polls
    // the node there too, cannot come between.
    template <typename Fn>
    Calls callsOf(Fn fn) {
        Calls calls;
        host.onHostThread([&] {
            SimClearCalls();
            fn();
            calls = testsupport::simCalls();
        });
        return calls;
    }

    testsupport::DriverHost host{"zel.dll"};
};

} // namespace zelscenario
