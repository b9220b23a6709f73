// The telnet driver's contract as a host sees it, natively and under Wine: how a Command
// text is read, a TCP port that is taken, the channel counts an opening takes, the version
// text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/scenarios/framework/version_resource.h"
#include "tests/support/channel_count_cases.h"
#include "tests/support/driver_host.h"
#include "tests/support/loopback_caller.h"
#include "tests/support/port_config.h"

using testsupport::freeTcpPort;
using testsupport::LoopbackCaller;

namespace {

using testsupport::telnetConfig;

class DriverContract : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.loaded());
        host.takeMessageBoxes(); // what earlier tests of the program left
        tcp = freeTcpPort();
        KivPortConfig c = telnetConfig(tcp, 4);
        ASSERT_EQ(1, host.open(1, c));
    }
    void TearDown() override { host.unload(); }

    // A caller reaches port 1 (and leaves without holding its port in TIME_WAIT).
    bool portOneListens() {
        LoopbackCaller caller;
        const bool reached = caller.connect(tcp) && caller.sees("Callsign");
        caller.hangUpAbruptly();
        return reached;
    }

    testsupport::DriverHost host{"ipgate.dll"};
    std::uint16_t tcp = 0;
};

// The host's length only has to pass the 1..256 test: hosts pass 1 or their buffer's size as
// well as the text's own length, and the text is read up to its NUL.
TEST_F(DriverContract, ACommandTextIsReadToItsNulWhateverLengthTheHostGives) {
    testsupport::LoopbackStation station;
    char text[256] = {};
    const int n = std::snprintf(text, sizeof text, "C W1LEN 127.0.0.1 %u", station.port());
    std::memset(text + n + 1, 'Z', sizeof text - n - 1); // what follows the NUL is never read
    const std::int32_t textLength = static_cast<std::int32_t>(std::strlen(text));
    const std::int32_t lengths[] = {1, textLength, textLength + 1, 256};
    LoopbackCaller links[4]; // the station's ends
    for (std::int32_t channel = 1; channel <= 4; ++channel) {
        const std::int32_t length = lengths[channel - 1];
        EXPECT_EQ(1, host.write(1, KIV_KIND_COMMAND, channel, text, length, nullptr)) << length;
        EXPECT_TRUE(host.waitForText("(" + std::to_string(channel) + ") CONNECTED to W1LEN")) << length;
        EXPECT_TRUE(station.accept(links[channel - 1])) << length;
    }
    char unterminated[300];
    std::memset(unterminated, 'D', sizeof unterminated);
    EXPECT_EQ(0, host.write(1, KIV_KIND_COMMAND, 1, unterminated, 1, nullptr)) << "no NUL within 257 bytes";
    // The station resets its ends, so that no port stays in TIME_WAIT for the tests after this one.
    for (LoopbackCaller& link : links) link.hangUpAbruptly();
}

// A second port on a TCP port already taken is refused after the operator is told; the first
// port goes on listening, and the number opens once the TCP port is free again.
TEST_F(DriverContract, ATakenTcpPortShowsTheSocketMessageAndKeepsTheOpenPort) {
    KivPortConfig same = telnetConfig(tcp, 2);
    EXPECT_EQ(0, host.open(2, same));
    const std::vector<testsupport::HostMessageBox> boxes = host.takeMessageBoxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("bind con_sock : Address already in use", boxes[0].text);
    EXPECT_EQ("Socket", boxes[0].title);
    EXPECT_EQ(0x10u, boxes[0].style);
    EXPECT_TRUE(portOneListens());
    EXPECT_EQ(0, host.close(2)) << "the refused port was never opened";

    EXPECT_EQ(1, host.close(1));
    EXPECT_EQ(1, host.open(2, same)) << "the TCP port is free again";
    EXPECT_EQ(1, host.close(2));
    EXPECT_TRUE(host.takeMessageBoxes().empty());
}

// A count whose channel tables cannot be made refuses the opening with 0; nothing reaches the
// host as an exception, the operator is shown nothing, and the open port is untouched.
TEST_F(DriverContract, ChannelCountsOpenUpToWhatTheTablesCanHold) {
    testsupport::expectChannelCountsOpenUpToWhatTheTablesCanHold(
        [&](std::int32_t count) {
            KivPortConfig c = telnetConfig(freeTcpPort(), count);
            return host.open(2, c);
        },
        [&] { return host.close(2); });
    EXPECT_TRUE(host.takeMessageBoxes().empty()) << "a refused count shows the operator nothing";
    EXPECT_TRUE(portOneListens());
    EXPECT_EQ(1, host.close(1));
}

TEST_F(DriverContract, TheVersionTextComesFromTheVersionResource) {
    attachWithItsVersionResource();
    char text[KIV_VERSION_TEXT_MAX];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(1, host.stat(1, KIV_STAT_VERSION, 0, text));
    EXPECT_STREQ("v1.08 KIV driver for TELNET (Talmor/Dasko-May 13 2001)", text);
}

} // namespace
