// The node driver's contract as a host sees it, natively and under Wine, over the simulated
// node library: how a Command text is read, the channel counts an opening takes.
#include <cstring>

#include "tests/scenarios/zel/node_host_test.h"
#include "tests/support/channel_count_cases.h"

using testsupport::nodeConfig;

namespace {

using zelscenario::Calls;
using zelscenario::kHostPort;
using NodeDriverContract = zelscenario::NodeHostTest;

// The host's length only has to pass the 1..256 test: the text is read up to its NUL.
TEST_F(NodeDriverContract, ACommandTextIsReadToItsNulWhateverLengthTheHostGives) {
    SimAddStreams(1, 1);
    ASSERT_EQ(1, host.open(kHostPort, nodeConfig(1)));
    char text[256] = "I W1LEN";
    std::memset(text + 8, 'Z', sizeof text - 8); // what follows the NUL is never read as text
    const std::int32_t textLength = static_cast<std::int32_t>(std::strlen(text));
    for (std::int32_t length : {1, textLength, textLength + 1, 256}) {
        host.command(kHostPort, 1, "I N0CALL");
        EXPECT_EQ(0, host.write(kHostPort, KIV_KIND_COMMAND, 1, text, length, nullptr)) << length; // I gives 0
        EXPECT_EQ(Calls({"SessionControl(1,1,0)", "SendMsg(1,\"*** Linked to W1LEN\\r\")"}),
                  callsOf([&] { EXPECT_EQ(1, host.command(kHostPort, 1, "C")) << length; }))
            << length;
    }
    char unterminated[300];
    std::memset(unterminated, 'C', sizeof unterminated);
    EXPECT_TRUE(callsOf([&] {
                    EXPECT_EQ(0, host.write(kHostPort, KIV_KIND_COMMAND, 1, unterminated, 1, nullptr))
                        << "no NUL within 257 bytes";
                }).empty());
}

// A count whose channel table cannot be made refuses the opening; nothing reaches the host as
// an exception.
TEST_F(NodeDriverContract, ChannelCountsOpenUpToWhatTheTablesCanHold) {
    SimAddStreams(1, 4);
    testsupport::expectChannelCountsOpenUpToWhatTheTablesCanHold(
        [&](std::int32_t count) { return host.open(kHostPort, nodeConfig(count)); }, [&] { return host.close(0); });
}

} // namespace
