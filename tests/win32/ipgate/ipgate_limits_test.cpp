// The driver linked into the test under Wine, so that its send and login limits can be made
// short: a caller that stops reading, and one that never finishes the login.
#include "tests/win32/ipgate/linked_driver.h"

using namespace ipgatetest;
using testsupport::TcpClient;

namespace {

TEST_F(LinkedDriver, CallerThatStopsReadingIsEndedAndTheHostGoesOn) {
    openPort(2);
    state()->sendTimeoutMs = 300;
    TcpClient stuck, other;
    ASSERT_TRUE(logIn(stuck, "k1abc", 1));
    ASSERT_TRUE(logIn(other, "w2def", 2));
    // The stuck caller reads nothing more; the host writes until its output has waited, untaken,
    // for the send limit (or fills the queue).
    std::string block(256, 'y');
    int writes = 0;
    while (!waitForText("(1) DISCONNECTED fm K1ABC", 0) && writes < 400000) {
        host->onHostThread([&] {
            int32_t tag = 0;
            for (int i = 0; i < 500; ++i) host->write(kPort, KIV_KIND_DATA, 1, block.data(), 256, &tag);
        });
        writes += 500;
    }
    EXPECT_LT(writes, 400000);
    EXPECT_TRUE(waitForText("(1) DISCONNECTED fm K1ABC"));
    // The channel is free again and the other caller is still served.
    other.send("alive\r");
    EXPECT_EQ("alive\r\n", other.receiveUntil("\r\n"));
    TcpClient next;
    ASSERT_TRUE(logIn(next, "n3xt", 1));
}

TEST_F(LinkedDriver, LoginWithoutEndIsEndedAfterTheLimit) {
    openPort(2);
    state()->loginTimeoutMs = 500;
    TcpClient silent;
    ASSERT_TRUE(silent.connect(tcp));
    silent.receiveUntil("Callsign : ");
    EXPECT_TRUE(silent.closedByPeer(5000));
    EXPECT_TRUE(waitForText("(1) DISCONNECTED fm "));
}

} // namespace
