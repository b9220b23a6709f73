// The simulated node library's demo for the driver console, through the driver.
#include <chrono>
#include <thread>

#include "tests/native/zel/zel_fixture.h"

using namespace zeltest;

namespace {

class Demo : public NodeDriver {
protected:
    // Delivers what the node posts until done() holds or two seconds pass.
    bool deliverUntil(const std::function<bool(const std::vector<Event>&)>& done, std::vector<Event>& seen) {
        // A steady clock keeps the limit independent of changes to the system time.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            deliver();
            // Reading takes events off the queue, so they gather in the caller's list across
            // calls. A beacon that comes while an answer is awaited is still there for the later
            // wait.
            for (auto& e : events()) seen.push_back(e);
            if (done(seen)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(Demo, AConnectReachesARemoteStationThatAnswersEachLineAndMonitoredFramesArrive) {
    ASSERT_EQ(1, SimEnableDemo(100));
    KivPortConfig c = nodeConfig(2);
    ASSERT_EQ(1, OpenKivDriver(kHostPort, host.window(), &c));
    ASSERT_EQ(1, parameter("M 1"));
    ASSERT_EQ(1, command(1, "C N0SIM"));
    std::vector<Event> seen;
    auto has = [](const std::vector<Event>& es, int32_t kind, const std::string& text) {
        for (auto& e : es)
            if (e.kind == kind && e.data.find(text) != std::string::npos) return true;
        return false;
    };
    // The command names N0SIM, but the station answers as N0SIM-1.
    ASSERT_TRUE(deliverUntil([&](auto& es) { return has(es, KIV_KIND_COMMAND, "(1) CONNECTED to N0SIM-1"); }, seen));
    // The link announcement was answered too.
    ASSERT_TRUE(deliverUntil([&](auto& es) { return has(es, KIV_KIND_DATA, "*** Linked to N0CALL"); }, seen));
    int32_t tag = 1;
    ASSERT_EQ(1, WriteKivDriver(0, KIV_KIND_DATA, 1, "hello\r", 6, &tag));
    ASSERT_TRUE(deliverUntil([&](auto& es) { return has(es, KIV_KIND_DATA, "N0SIM-1: heard \"hello\""); }, seen));
    ASSERT_TRUE(deliverUntil([&](auto& es) { return has(es, KIV_KIND_UNPROTO, "beacon"); }, seen));
    // The wait before this loop ensures at least one monitored frame, so the checks inside do run.
    for (auto& e : seen) {
        if (e.kind != KIV_KIND_UNPROTO) continue;
        EXPECT_EQ(0, e.channel);
        EXPECT_STREQ("BEACON", e.header.destination);
        EXPECT_STREQ("N0SIM-1", e.header.source);
    }
    // The line bye makes the remote station end the link, so the disconnection comes without a D
    // from the host.
    ASSERT_EQ(1, WriteKivDriver(0, KIV_KIND_DATA, 1, "bye\r", 4, &tag));
    ASSERT_TRUE(deliverUntil([&](auto& es) { return has(es, KIV_KIND_COMMAND, "(1) DISCONNECTED fm ZEL"); }, seen));
    SimDisableDemo();
}

TEST_F(Demo, TheHostsDisconnectIsAnsweredToo) {
    ASSERT_EQ(1, SimEnableDemo(10000));
    KivPortConfig c = nodeConfig(1);
    ASSERT_EQ(1, OpenKivDriver(kHostPort, host.window(), &c));
    ASSERT_EQ(1, command(1, "C"));
    // One delivery is enough, with no waiting: the answer is already posted when the command
    // returns. The C without a callsign connects too.
    deliver();
    ASSERT_EQ(1, channel(1).state);
    ASSERT_EQ(1, command(1, "D"));
    deliver();
    EXPECT_EQ(0, channel(1).state);
    SimDisableDemo();
}

} // namespace
