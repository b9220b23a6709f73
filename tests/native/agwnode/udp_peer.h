// A UDP socket of the test's own on loopback, as an AXUDP peer of the node library or a
// stranger: frames in datagrams out and in, the FCS checked on the way.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "axudp/axudp_datagram.h"
#include "framework/ip_text.h"
#include "platform/udp_sockets.h"

namespace agwtest {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t ip(const char* dotted) { return plat::parseDottedAddress(dotted); }

// A UDP socket of the test's own on a loopback address (127.0.0.x, or ::1 on IPv6), as a peer or
// a stranger. It sends to the node on the loopback address of its own IP version.
class UdpSocket {
public:
    explicit UdpSocket(const char* address = "127.0.0.1") {
        plat::socketStartup(nullptr);
        plat::IpAddress a{};
        EXPECT_TRUE(kiv::parseAddress(address, a)) << address;
        family_ = plat::familyOf(a);
        s_ = plat::udpSocket(family_);
        if (family_ == plat::IpFamily::V6) plat::setIpv6Only(s_, true);
        EXPECT_EQ(0, plat::bindUdp(s_, a, 0)) << address;
        plat::setBlocking(s_, false);
        port_ = plat::boundPort(s_);
    }
    ~UdpSocket() {
        plat::closeSocket(s_);
        plat::socketCleanup();
    }
    std::uint16_t port() const { return port_; }
    void send(const Bytes& datagram, std::uint16_t toPort) {
        plat::IpAddress loopback6{};
        loopback6.bytes[15] = 1;
        const plat::UdpEndpoint to = family_ == plat::IpFamily::V6 ? plat::UdpEndpoint{loopback6, toPort}
                                                                   : plat::UdpEndpoint{ip("127.0.0.1"), toPort};
        ASSERT_EQ(0, plat::sendDatagram(s_, datagram.data(), static_cast<int>(datagram.size()), to, family_));
    }
    void sendFrame(const Bytes& frame, std::uint16_t toPort) {
        Bytes d;
        ASSERT_TRUE(axudp::encodeDatagram(frame.data(), frame.size(), d));
        send(d, toPort);
    }
    // The next datagram's frame (FCS checked), waited for; empty after the time-out.
    Bytes receiveFrame(int timeoutMs = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        Bytes buffer(4096);
        while (std::chrono::steady_clock::now() < until) {
            plat::WaitEntry e{s_, plat::kWaitRead, 0};
            if (plat::waitSockets(&e, 1, 50) <= 0) continue;
            bool truncated = false;
            const int n =
                plat::receiveDatagram(s_, buffer.data(), static_cast<int>(buffer.size()), nullptr, &truncated);
            if (n < 0) continue;
            const axudp::Received r = axudp::decodeDatagram(buffer.data(), static_cast<std::size_t>(n));
            EXPECT_EQ(axudp::Verdict::Frame, r.verdict);
            return Bytes(r.frame, r.frame + r.count);
        }
        return {};
    }
    // Whether a datagram waits now.
    bool anyWaiting() {
        plat::WaitEntry e{s_, plat::kWaitRead, 0};
        return plat::waitSockets(&e, 1, 0) > 0;
    }

private:
    plat::Socket s_ = plat::kNoSocket;
    plat::IpFamily family_ = plat::IpFamily::V4;
    std::uint16_t port_ = 0;
};

// A UDP port free on loopback now, for a node to listen on.
inline std::uint16_t freeUdpPort() {
    UdpSocket probe;
    return probe.port();
}

} // namespace agwtest
