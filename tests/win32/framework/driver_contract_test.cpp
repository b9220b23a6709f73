// The driver contract of ipgate.dll as a host sees it, under Wine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/win32_host.h"
#include "tests/support/channel_count_cases.h"

using namespace testsupport;

namespace {

KivPortConfig config(uint16_t tcpPort, int32_t channels, const char* call = "N0CALL") {
    KivPortConfig c{};
    c.tcpPort = tcpPort;
    c.channelCount = channels;
    std::strncpy(c.callsign, call, sizeof c.callsign - 1);
    return c;
}

class IpgateDll : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll.load("ipgate.dll"));
        MessageBoxCapture::install(dll.module);
        MessageBoxCapture::take();
    }
    void TearDown() override { dll.unload(); }
    DriverDll dll;
};

TEST_F(IpgateDll, VersionTextComesFromTheVersionResource) {
    uint16_t tcp = freeTcpPort();
    KivPortConfig c = config(tcp, 4);
    ASSERT_EQ(1, dll.open(1, nullptr, &c));
    char text[256] = {};
    EXPECT_EQ(1, dll.stat(1, KIV_STAT_VERSION, 0, text, 0));
    EXPECT_STREQ("v1.08 KIV driver for TELNET (Talmor/Dasko-May 13 2001)", text);
    EXPECT_EQ(1, dll.close(1));
}

TEST_F(IpgateDll, BindConflictShowsTheSocketMessageAndKeepsTheOpenPort) {
    uint16_t tcp = freeTcpPort();
    KivPortConfig c = config(tcp, 2);
    ASSERT_EQ(1, dll.open(1, nullptr, &c));
    EXPECT_EQ(0, dll.open(2, nullptr, &c));
    auto boxes = MessageBoxCapture::take();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("bind con_sock : Address already in use", boxes[0].text);
    EXPECT_EQ("Socket", boxes[0].title);
    EXPECT_EQ(0x10u, boxes[0].style);
    TcpClient client;
    EXPECT_TRUE(client.connect(tcp)); // the first port still listens
    EXPECT_EQ(1, dll.close(1));
    EXPECT_EQ(0, dll.close(2));
}

// The host's length only has to pass the 1..256 test: hosts pass 1 or their buffer's size as
// well as the text's own length, and the text is read up to its NUL.
TEST_F(IpgateDll, ACommandTextIsReadToItsNulWhateverLengthTheHostGives) {
    startWinsock();
    SOCKET station = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(station, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(station, 8));
    int len = sizeof a;
    getsockname(station, reinterpret_cast<sockaddr*>(&a), &len);

    HostWindow host(&dll);
    KivPortConfig c = config(freeTcpPort(), 4);
    ASSERT_EQ(1, dll.open(1, host.hwnd(), &c));
    char text[256] = {};
    const int n = std::snprintf(text, sizeof text, "C W1LEN 127.0.0.1 %u", ntohs(a.sin_port));
    std::memset(text + n + 1, 'Z', sizeof text - n - 1); // what follows the NUL is never read
    const int32_t textLength = static_cast<int32_t>(std::strlen(text));
    const int32_t lengths[] = {1, textLength, textLength + 1, 256};
    for (int32_t channel = 1; channel <= 4; ++channel) {
        const int32_t length = lengths[channel - 1];
        const std::string connected = "(" + std::to_string(channel) + ") CONNECTED to W1LEN";
        EXPECT_EQ(1, dll.write(1, KIV_KIND_COMMAND, channel, text, length, nullptr)) << length;
        EXPECT_TRUE(host.pumpUntil([&] {
            for (const Event& e : host.events())
                if (e.kind == KIV_KIND_COMMAND && e.data == connected) return true;
            return false;
        })) << length;
    }
    char unterminated[300];
    std::memset(unterminated, 'D', sizeof unterminated);
    EXPECT_EQ(0, dll.write(1, KIV_KIND_COMMAND, 1, unterminated, 1, nullptr)) << "no NUL within 257 bytes";
    // The station resets its ends, so that no port stays in TIME_WAIT for the tests after this one.
    const linger reset{1, 0};
    for (int i = 0; i < 4; ++i) {
        SOCKET s = accept(station, nullptr, nullptr);
        setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
        closesocket(s);
    }
    EXPECT_EQ(1, dll.close(1));
    closesocket(station);
}

// A count whose channel tables cannot be made refuses the open; nothing ends the host.
TEST_F(IpgateDll, ChannelCountsOpenUpToWhatTheTablesCanHold) {
    testsupport::expectChannelCountsOpenUpToWhatTheTablesCanHold(
        [&](int32_t count) {
            KivPortConfig cfg = config(freeTcpPort(), count);
            return dll.open(1, nullptr, &cfg);
        },
        [&] { return dll.close(1); });
    EXPECT_TRUE(MessageBoxCapture::take().empty()) << "a refused count shows the operator nothing";
}

} // namespace
