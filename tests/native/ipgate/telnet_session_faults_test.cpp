// A caller's visit to the telnet port with the running session's socket calls failed one at a
// time by the native fault seam, on every thread: each receive, send and wait of the worker and
// each send of the host's writes in turn, through the login, a line and its echo, and output
// that waits in the channel's queue for a slow caller. A broken receive or send ends the
// channel as if the caller had left; a failed wait only holds the worker back for a moment.
// Whichever call fails, the caller is served whole or sees its connection end, the host hears
// of its end once, the port takes the next caller on the same channel, and the close leaves
// nothing behind (and the sanitizer build's leak check finds nothing).
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "framework/port_registry.h"
#include "ipgate/telnet_port.h"
#include "platform/linux/native_seams.h"
#include "platform/sockets.h"
#include "tests/native/ipgate/footprint.h"
#include "tests/support/driver_host.h"
#include "tests/support/loopback_caller.h"
#include "tests/support/port_config.h"

using testsupport::DriverHost;
using testsupport::LoopbackCaller;

namespace {

constexpr int32_t kPort = 7;
constexpr int kBlocks = 96; // of 256 bytes: more than a small socket and a small caller hold

std::string blockOf(int i) { return std::string(255, static_cast<char>('a' + i % 26)) + "\r"; }

class TelnetSessionFaults : public ::testing::Test {
protected:
    TelnetSessionFaults() {
        host.answer = [](const char*) -> std::intptr_t { return 1; }; // ask for the password, then admit
    }
    bool logIn(LoopbackCaller& c, uint16_t tcp, const std::string& call) {
        if (!c.connect(tcp, testsupport::ReceiveBuffer{2048}) || !c.sees("Callsign : ")) return false;
        c.send(call + "\rsecret\r");
        return c.sees("******\r\n") && host.waitForText("(1) CONNECTED to " + call);
    }
    // The channel's socket takes little, so that the host's output waits in the port's queue.
    bool shrinkSendBuffer() {
        ipgate::TelnetPortState* state = ipgate::telnetState(kiv::findPort(kPort));
        if (!state) return false;
        std::lock_guard<std::mutex> g(state->channelLock);
        return plat::setSendBufferSize(state->channels[1].socket, 4096);
    }
    // The caller's whole visit: false where it ended early.
    bool visit(LoopbackCaller& c, uint16_t tcp) {
        if (!logIn(c, tcp, "K1ABC")) return false;
        c.send("hello\r");
        if (c.receiveUntil("hello\r\n").find("hello\r\n") == std::string::npos) return false;
        if (!shrinkSendBuffer()) return false;
        std::string all;
        host.onHostThread([&] {
            for (int i = 0; i < kBlocks; ++i) {
                const std::string b = blockOf(i);
                host.write(kPort, KIV_KIND_DATA, 1, b.data(), static_cast<int32_t>(b.size()), nullptr);
            }
        });
        for (int i = 0; i < kBlocks; ++i) all += blockOf(i) + "\n";
        return c.receiveBytes(all.size()) == all;
    }
    int departures() {
        int n = 0;
        for (const std::string& t : host.commandTexts()) n += t.rfind("(1) DISCONNECTED fm ", 0) == 0;
        return n;
    }

    DriverHost host{"ipgate.dll"};
};

TEST_F(TelnetSessionFaults, AVisitWhoseSocketCallsFailAtAnyStepEndsCleanly) {
    const telnettest::Footprint before;
    for (int n = 1;; ++n) {
        const std::string where = "session call " + std::to_string(n);
        host.clearEvents();
        const uint16_t tcp = testsupport::freeTcpPort();
        ASSERT_EQ(1, host.open(kPort, testsupport::telnetConfig(tcp, 1, "N0BBS"))) << where;

        plat::setNativeSessionFailureAt(n);
        LoopbackCaller caller;
        const bool served = visit(caller, tcp);
        EXPECT_TRUE(served || caller.closedByPeer()) << where << ": a visit cut short without its end";
        caller.hangUp();
        EXPECT_TRUE(host.waitUntil([&] { return departures() > 0; })) << where;
        const bool failed = plat::nativeSessionFailureHappened();
        const int calls = plat::nativeSessionCalls();
        plat::setNativeSessionFailureAt(0);
        EXPECT_EQ(1, departures()) << where;

        // The channel is free for the next caller, who is served whole.
        LoopbackCaller next;
        ASSERT_TRUE(logIn(next, tcp, "K2ABC")) << where;
        next.send("again\r");
        EXPECT_TRUE(next.sees("again\r\n")) << where;
        next.hangUp();
        EXPECT_TRUE(host.waitForText("(1) DISCONNECTED fm K2ABC")) << where;
        ASSERT_EQ(1, host.close(kPort)) << where;
        before.expectSame(where + ", after the close");
        if (!failed) {
            std::printf("a visit of %d session calls, each failed in turn\n", calls);
            EXPECT_TRUE(served) << where << ": nothing failed, yet the visit was cut short";
            EXPECT_GT(calls, 8) << "the prompts, the login's and the line's receives and echoes, the queued "
                                   "output's sends and the waits are each a call";
            return;
        }
    }
}

} // namespace
