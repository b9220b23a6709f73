// The driver contract of ipgate.dll as a host sees it, under Wine.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/win32_host.h"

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

} // namespace
