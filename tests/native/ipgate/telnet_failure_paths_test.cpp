// The telnet port's openings and connect commands failed at every step in turn by the native
// fault seam: a failure returns 0 and leaves nothing behind, no port, socket, thread, block nor
// socket-library start-up.
#include <fcntl.h>

#include "ipgate/ip_address.h"
#include "tests/native/ipgate/footprint.h"
#include "tests/native/ipgate/telnet_fixture.h"

using namespace telnettest;

namespace {

class TelnetFailurePaths : public TelnetPort {
protected:
    // Opens port `number` failing at step 1, 2, ... until an opening meets no failure. A listener
    // whose IPv6 socket fails listens on IPv4 alone and says so in the log.
    void openFailingAtEveryStep(int32_t number) {
        useSettings(""); // the log goes to a folder of the test's own
        const Footprint before;
        for (int n = 1;; ++n) {
            const std::string where = "port " + std::to_string(number) + ", step " + std::to_string(n);
            const uint16_t tcpPort = freeTcpPort();
            KivPortConfig c = portConfig(tcpPort, 2);
            plat::setNativeFailureAt(n);
            const int32_t opened = OpenKivDriver(number, host.window(), &c);
            const bool failed = plat::nativeFailureHappened();
            plat::setNativeFailureAt(0);
            if (opened == 1) {
                // Either no step failed, or one the port does without (the send-buffer size).
                ASSERT_EQ(1, CloseKivDriver(number)) << where;
                before.expectSame(where + ", after the close");
                if (failed) continue;
                EXPECT_GT(n, 8) << "the socket library, the listener, the records, the waker, two signals "
                                   "and the thread are each a step that can fail";
                const std::string log = fileBesideDriver("ipgate.log");
                for (const char* why : {"this system has no IPv6", "this system cannot take IPv4 callers on an IPv6 "
                                                                   "socket"})
                    EXPECT_NE(std::string::npos, log.find(std::string("listens on IPv4 only: ") + why)) << log;
                return;
            }
            ASSERT_TRUE(failed) << where << ": the opening failed by itself";
            EXPECT_EQ(0, opened) << where;
            EXPECT_FALSE(kiv::portNumberTaken(number)) << where;
            before.expectSame(where);
            Caller caller;
            EXPECT_FALSE(caller.connect(tcpPort)) << where << ": something listens";
        }
    }

    // The command on channel 1 with step `n` failing; `failed` tells whether a step failed.
    int32_t commandFailingAt(int n, const std::string& text, bool& failed) {
        plat::setNativeFailureAt(n);
        const int32_t rc = command(1, text);
        failed = plat::nativeFailureHappened();
        plat::setNativeFailureAt(0);
        return rc;
    }
};

TEST_F(TelnetFailurePaths, AnOpeningThatFailsAtAnyStepLeavesNothingBehind) { openFailingAtEveryStep(kPort); }

TEST_F(TelnetFailurePaths, ASecondPortFailingAtAnyStepLeavesTheFirstAsItWas) {
    openPort(2);
    openFailingAtEveryStep(kPort + 1);
    Caller c;
    EXPECT_TRUE(logIn(c, "k1abc", 1)); // the first port still takes callers
}

// A connect command failing at any step returns 0 and leaves the channel Free, with no socket
// and no connection attempt: a socket that cannot be made non-blocking is not connected at all,
// as a blocking connect would hold the host's thread.
TEST_F(TelnetFailurePaths, AConnectThatFailsAtAnyStepLeavesTheChannelFree) {
    openPort(2);
    LoopbackStation station;
    const std::string text = "C w1xyz 127.0.0.1 " + std::to_string(station.port());
    const Footprint before;
    for (int n = 1;; ++n) {
        const std::string where = "step " + std::to_string(n);
        bool failed;
        const int32_t rc = commandFailingAt(n, text, failed);
        if (rc == 1) {
            // Either no step failed, or one the link does without (keep-alive, no delay).
            Caller peer;
            ASSERT_TRUE(station.accept(peer)) << where;
            ASSERT_GE(waitForText("(1) CONNECTED to W1XYZ"), 0) << where;
            const int flags = fcntl(static_cast<int>(channel(1).socket) - 1, F_GETFL, 0);
            EXPECT_NE(0, flags & O_NONBLOCK) << where << ": the link was connected on a blocking socket";
            peer.hangUp();
            ASSERT_GE(waitForText("(1) DISCONNECTED fm W1XYZ"), 0) << where;
            events.clear();
            if (!failed) {
                EXPECT_GT(n, 2) << "the socket and its switch to non-blocking are each a step that can fail";
                return;
            }
            continue;
        }
        ASSERT_TRUE(failed) << where << ": the connect failed by itself";
        EXPECT_EQ(0, rc) << where;
        const ipgate::TelnetChannel ch = channel(1);
        EXPECT_EQ(ipgate::Free, ch.state) << where;
        EXPECT_EQ(0, ch.reservedByHost) << where;
        EXPECT_EQ(plat::kNoSocket, ch.socket) << where;
        Caller attempt;
        EXPECT_FALSE(station.accept(attempt, 50)) << where << ": a connection was attempted";
        before.expectSame(where);
        EXPECT_TRUE(commandTexts().empty()) << where;
    }
}

// A name's first address whose attempt fails at any step gives way to the next one, which links;
// the failed attempt leaves no socket behind.
TEST_F(TelnetFailurePaths, AnAttemptThatFailsAtAnyStepGivesWayToTheNextAddress) {
    openPort(2);
    LoopbackStation station;
    plat::IpAddress home{};
    ASSERT_TRUE(ipgate::parseAddress("127.0.0.1", home));
    const plat::IpAddress twice[] = {home, home};
    plat::setNativeHostAddresses("twice.test", twice, 2);
    const std::string text = "C w1xyz twice.test " + std::to_string(station.port());
    const Footprint before;
    for (int n = 1;; ++n) {
        const std::string where = "step " + std::to_string(n);
        bool failed;
        const int32_t rc = commandFailingAt(n, text, failed);
        ASSERT_EQ(1, rc) << where << ": the second address was not tried";
        Caller peer, another;
        ASSERT_TRUE(station.accept(peer)) << where;
        ASSERT_GE(waitForText("(1) CONNECTED to W1XYZ"), 0) << where;
        EXPECT_FALSE(station.accept(another, 50)) << where << ": a second connection";
        peer.hangUp();
        ASSERT_GE(waitForText("(1) DISCONNECTED fm W1XYZ"), 0) << where;
        events.clear();
        before.expectSame(where);
        if (!failed) break;
    }
    plat::setNativeHostAddresses(nullptr, nullptr, 0);
}

// A caller whose socket cannot be made non-blocking is not taken in: it would block the threads
// that send to it. The channel stays free for the next caller.
TEST_F(TelnetFailurePaths, ACallerWhoseSocketStaysBlockingIsNotTakenIn) {
    openPort(1);
    plat::failNextNativeCall(plat::NativeCall::SetBlocking);
    Caller refused;
    ASSERT_TRUE(refused.connect(tcp));
    EXPECT_TRUE(refused.closedByPeer());
    EXPECT_EQ("", refused.receiveFor(0)); // not even the greeting
    EXPECT_EQ(ipgate::Free, channel(1).state);
    Caller next;
    EXPECT_TRUE(logIn(next, "k1abc", 1));
}

} // namespace
