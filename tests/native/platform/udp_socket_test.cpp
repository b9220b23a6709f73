// UDP datagram sockets of the platform layer on loopback, natively and under Wine: the port a
// socket holds alone, datagrams both ways with their sender, one socket for IPv4 and IPv6, one
// larger than the buffer, and a non-blocking socket's readiness in the platform's wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/sockets.h"
#include "platform/udp_sockets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::uint32_t kLoopback = plat::parseDottedAddress("127.0.0.1");

class UdpSockets : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, plat::socketStartup(nullptr)); }
    void TearDown() override {
        for (plat::Socket s : sockets_) plat::closeSocket(s);
        plat::socketCleanup();
    }

    // A socket bound to 127.0.0.1 on a port the system picks.
    plat::Socket bound(plat::UdpEndpoint* self = nullptr) {
        plat::Socket s = plat::udpSocket();
        EXPECT_NE(plat::kNoSocket, s);
        if (s == plat::kNoSocket) return s;
        sockets_.push_back(s);
        EXPECT_EQ(0, plat::bindUdp(s, kLoopback, 0));
        if (self) *self = plat::UdpEndpoint{kLoopback, plat::boundPort(s)};
        return s;
    }

    // Waits (bounded, so that a lost datagram fails the test instead of hanging it) for one to read.
    static bool readable(plat::Socket s, int timeoutMs = 10000) {
        plat::WaitEntry e{s, plat::kWaitRead, 0};
        return plat::waitSockets(&e, 1, timeoutMs) == 1 && (e.ready & plat::kWaitRead);
    }

    static Bytes receive(plat::Socket s, int capacity, plat::UdpEndpoint* from, bool* truncated) {
        Bytes buffer(static_cast<std::size_t>(capacity));
        if (!readable(s)) return Bytes{};
        int n = plat::receiveDatagram(s, buffer.data(), capacity, from, truncated);
        EXPECT_GE(n, 0) << plat::lastSocketError();
        buffer.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return buffer;
    }

    std::vector<plat::Socket> sockets_;
};

TEST_F(UdpSockets, APortIsHeldByOneSocketAlone) {
    plat::UdpEndpoint first;
    bound(&first);
    ASSERT_NE(0, first.port);
    plat::Socket second = plat::udpSocket();
    ASSERT_NE(plat::kNoSocket, second);
    sockets_.push_back(second);
    EXPECT_EQ(plat::kErrAddressInUse, plat::bindUdp(second, kLoopback, first.port));
}

TEST_F(UdpSockets, DatagramsBothWaysWithTheirSenderAndBoundaries) {
    plat::UdpEndpoint aEnd, bEnd;
    plat::Socket a = bound(&aEnd), b = bound(&bEnd);
    Bytes every(256);
    for (int i = 0; i < 256; ++i) every[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const Bytes small{0xC0, 0x00, 0xDB};

    ASSERT_EQ(0, plat::sendDatagram(a, every.data(), static_cast<int>(every.size()), bEnd));
    ASSERT_EQ(0, plat::sendDatagram(a, small.data(), static_cast<int>(small.size()), bEnd));
    plat::UdpEndpoint from;
    bool truncated = true;
    EXPECT_EQ(every, receive(b, plat::kMaxDatagramBytes, &from, &truncated)) << "every byte value, in one datagram";
    EXPECT_FALSE(truncated);
    EXPECT_EQ(aEnd, from);
    EXPECT_EQ(small, receive(b, plat::kMaxDatagramBytes, &from, &truncated)) << "the next datagram on its own";

    ASSERT_EQ(0, plat::sendDatagram(b, small.data(), static_cast<int>(small.size()), from));
    EXPECT_EQ(small, receive(a, 512, &from, &truncated)) << "the answer to the sender's address";
    EXPECT_EQ(bEnd, from);
}

// One IPv6 socket with IPV6_V6ONLY cleared takes datagrams of both versions: an IPv4 sender is
// reported in its mapped form, the very address an IPv4 socket reports it as, and answers go
// back to each sender from the one socket.
TEST_F(UdpSockets, ADualStackSocketServesBothVersions) {
    plat::Socket dual = plat::udpSocket(plat::IpFamily::V6);
    ASSERT_NE(plat::kNoSocket, dual);
    sockets_.push_back(dual);
    ASSERT_TRUE(plat::setIpv6Only(dual, false));
    ASSERT_EQ(0, plat::bindUdp(dual, plat::IpAddress{}, 0));
    const std::uint16_t port = plat::boundPort(dual);
    ASSERT_NE(0, port);

    plat::IpAddress loopback6{};
    loopback6.bytes[15] = 1;
    plat::Socket v6 = plat::udpSocket(plat::IpFamily::V6);
    ASSERT_NE(plat::kNoSocket, v6);
    sockets_.push_back(v6);
    ASSERT_EQ(0, plat::bindUdp(v6, loopback6, 0));
    const plat::UdpEndpoint v6End{loopback6, plat::boundPort(v6)};
    plat::UdpEndpoint v4End;
    plat::Socket v4 = bound(&v4End);

    const struct {
        plat::Socket from;
        plat::IpFamily family;
        plat::UdpEndpoint sender, dualThere;
    } senders[] = {
        {v4, plat::IpFamily::V4, v4End, plat::UdpEndpoint{kLoopback, port}},
        {v6, plat::IpFamily::V6, v6End, plat::UdpEndpoint{loopback6, port}},
    };
    for (const auto& c : senders) {
        const Bytes hello{static_cast<std::uint8_t>(c.family == plat::IpFamily::V6 ? 6 : 4)};
        ASSERT_EQ(0, plat::sendDatagram(c.from, hello.data(), 1, c.dualThere, c.family));
        plat::UdpEndpoint from;
        bool truncated = true;
        EXPECT_EQ(hello, receive(dual, 16, &from, &truncated));
        EXPECT_EQ(c.sender, from) << "IPv" << int(hello[0]) << ": the sender as its own socket has it";
        EXPECT_EQ(c.family == plat::IpFamily::V4, plat::isIpv4(from.address));
        ASSERT_EQ(0, plat::sendDatagram(dual, hello.data(), 1, from, plat::IpFamily::V6)) << int(hello[0]);
        EXPECT_EQ(hello, receive(c.from, 16, &from, &truncated)) << "the answer from the one socket";
        EXPECT_EQ(c.dualThere, from);
    }
}

TEST_F(UdpSockets, ADatagramLargerThanTheBufferIsCutAndMarked) {
    plat::UdpEndpoint bEnd;
    plat::Socket a = bound(), b = bound(&bEnd);
    Bytes large(1500);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes after{1, 2, 3};
    ASSERT_EQ(0, plat::sendDatagram(a, large.data(), static_cast<int>(large.size()), bEnd));
    ASSERT_EQ(0, plat::sendDatagram(a, after.data(), static_cast<int>(after.size()), bEnd));

    bool truncated = false;
    EXPECT_EQ(Bytes(large.begin(), large.begin() + 100), receive(b, 100, nullptr, &truncated));
    EXPECT_TRUE(truncated);
    EXPECT_EQ(after, receive(b, 100, nullptr, &truncated)) << "the cut datagram's rest is gone, not read next";
    EXPECT_FALSE(truncated);
}

TEST_F(UdpSockets, NonBlockingReadinessInTheWait) {
    plat::UdpEndpoint bEnd;
    plat::Socket a = bound(), b = bound(&bEnd);
    ASSERT_TRUE(plat::setBlocking(b, false));
    std::uint8_t buffer[64];
    EXPECT_EQ(-1, plat::receiveDatagram(b, buffer, sizeof buffer, nullptr, nullptr));
    EXPECT_EQ(plat::kErrWouldBlock, plat::lastSocketError());
    plat::WaitEntry entries[] = {{b, plat::kWaitRead, 0}, {b, plat::kWaitWrite, 0}};
    EXPECT_EQ(1, plat::waitSockets(entries, 2, 0));
    EXPECT_EQ(0, entries[0].ready) << "nothing to read yet";
    EXPECT_EQ(plat::kWaitWrite, entries[1].ready) << "room to send";

    const std::uint8_t one = 0x55;
    ASSERT_EQ(0, plat::sendDatagram(a, &one, 1, bEnd));
    EXPECT_TRUE(readable(b, -1)) << "the wait without a time-out ends for the datagram";
    EXPECT_EQ(1, plat::receiveDatagram(b, buffer, sizeof buffer, nullptr, nullptr));
    EXPECT_EQ(0x55, buffer[0]);
    EXPECT_EQ(-1, plat::receiveDatagram(b, buffer, sizeof buffer, nullptr, nullptr));
    EXPECT_EQ(plat::kErrWouldBlock, plat::lastSocketError());
}

TEST_F(UdpSockets, ASendToNoOneLeavesTheNextReceiveAlone) {
    // Windows reports the ICMP port unreachable of an earlier send at the next receive; Linux and
    // Wine report none to a socket that is not connected, so there this shows only the datagram.
    plat::UdpEndpoint gone, aEnd;
    plat::Socket a = bound(&aEnd), b = bound();
    {
        plat::Socket c = plat::udpSocket();
        ASSERT_EQ(0, plat::bindUdp(c, kLoopback, 0));
        gone = plat::UdpEndpoint{kLoopback, plat::boundPort(c)};
        plat::closeSocket(c);
    }
    const std::uint8_t probe = 1, real = 2;
    ASSERT_EQ(0, plat::sendDatagram(a, &probe, 1, gone));
    ASSERT_EQ(0, plat::sendDatagram(b, &real, 1, aEnd));
    bool truncated = true;
    EXPECT_EQ(Bytes{real}, receive(a, 16, nullptr, &truncated));
}

} // namespace
