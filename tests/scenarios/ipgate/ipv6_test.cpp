// Telnet callers and links over IPv6, natively and under Wine with real sockets on ::1: an IPv6
// caller beside IPv4 callers on one port, the `listen` setting, ::1 exempt beside 127.0.0.1
// unless ipgate.ini says otherwise (then limited and refused like any address, and named so in
// the log), and the C command to IPv6 literals and to a name.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/driver_host.h"
#include "tests/support/loopback_caller.h"
#include "tests/support/port_config.h"
#include "tests/support/telnet_words.h"

using testsupport::DriverHost;
using testsupport::firstWord;
using testsupport::HostEvent;
using testsupport::LoopbackCaller;
using testsupport::LoopbackStation;

namespace {

constexpr int32_t kPort = 6;

class Ipv6 : public ::testing::Test {
protected:
    void TearDown() override {
        if (open_) host->close(kPort);
    }
    void openPort(int32_t channels, const std::string& settings = "") {
        if (open_) closePort();
        host.reset();
        host.reset(new DriverHost("ipgate.dll", "ipgate.ini", settings)); // its log goes with its folder
        ASSERT_TRUE(host->loaded());
        // Callsigns are asked for a password, and "secret" admits; any other is turned down.
        host->answer = [](const char* text) -> std::intptr_t {
            const std::string tail = std::string(text).substr(std::string(text).find('^') + 1);
            return tail == "password" || tail == "secret" ? 1 : 6;
        };
        tcp = testsupport::freeTcpPort();
        ASSERT_EQ(1, host->open(kPort, testsupport::telnetConfig(tcp, channels)));
        open_ = true;
    }
    void closePort() {
        EXPECT_EQ(1, host->close(kPort));
        open_ = false;
    }
    bool connect(LoopbackCaller& c, bool ipv6) { return ipv6 ? c.connectIpv6(tcp) : c.connect(tcp); }
    // Logs in as `call` (upper case) with a password the stand-in host admits.
    bool logIn(LoopbackCaller& c, bool ipv6, const std::string& call, int32_t channel) {
        if (!connect(c, ipv6) || !c.sees("Callsign : ")) return false;
        c.send(call + "\r\nsecret\r\n");
        return host->waitForText("(" + std::to_string(channel) + ") CONNECTED to " + call) && c.sees("******\r\n");
    }
    std::string dataOf(int32_t channel) {
        std::string out;
        for (const HostEvent& e : host->events())
            if (e.kind == KIV_KIND_DATA && e.channel == channel) out += e.data;
        return out;
    }
    int32_t write(int32_t channel, const std::string& bytes) {
        int32_t tag = 0;
        return host->write(kPort, KIV_KIND_DATA, channel, bytes.data(), static_cast<int32_t>(bytes.size()), &tag);
    }
    // The log's lines without their time stamps.
    std::vector<std::string> loggedLines() { return testsupport::logLinesOf(host->fileBeside("ipgate.log")); }

    std::unique_ptr<DriverHost> host;
    uint16_t tcp = 0;

private:
    bool open_ = false;
};

TEST_F(Ipv6, AnIpv6CallerLogsInAndExchangesLinesBesideIpv4Callers) {
    openPort(3);
    LoopbackCaller first, viaIpv6, third;
    ASSERT_TRUE(logIn(first, false, "K1ABC", 1));
    ASSERT_TRUE(logIn(viaIpv6, true, "W6XYZ", 2));
    ASSERT_TRUE(logIn(third, false, "G3DEF", 3));
    for (LoopbackCaller* c : {&viaIpv6, &first, &third}) c->send("hello\r\n");
    for (int32_t ch = 1; ch <= 3; ++ch) {
        ASSERT_TRUE(host->waitUntil([&] { return dataOf(ch) == "hello\r"; })) << "channel " << ch;
        EXPECT_EQ(1, write(ch, "to channel " + std::to_string(ch) + "\r"));
    }
    EXPECT_EQ("hello\r\nto channel 2\r\n", viaIpv6.receiveUntil("to channel 2\r\n"));
    EXPECT_EQ("hello\r\nto channel 1\r\n", first.receiveUntil("to channel 1\r\n"));
    viaIpv6.hangUp();
    ASSERT_TRUE(host->waitForText("(2) DISCONNECTED fm W6XYZ"));
    LoopbackCaller again;
    ASSERT_TRUE(logIn(again, true, "W6XYZ", 2)) << "the freed channel takes the next IPv6 caller";
}

TEST_F(Ipv6, TheListenSettingTakesCallersOfOneVersionOrBoth) {
    const struct {
        const char* settings;
        bool ipv4, ipv6;
    } cases[] = {
        {"listen = both\n", true, true},
        {"listen = ipv4\n", true, false},
        {"listen = ipv6\n", false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.settings);
        // Two logins may be under way: the IPv4 caller's end may reach the port after the next one.
        openPort(4, k.settings);
        for (bool ipv6 : {false, true}) {
            LoopbackCaller c;
            const bool served = ipv6 ? k.ipv6 : k.ipv4;
            const bool connected = connect(c, ipv6);
            EXPECT_EQ(served, connected && firstWord(c) == "greeted") << (ipv6 ? "IPv6" : "IPv4");
        }
        closePort();
    }
}

// ::1 is the operator on the same machine, as 127.0.0.1 is. Without the exemption it is one
// address like any other: its logins under way are limited, it is refused after failed logins,
// and the log names it as IPv6 writes it, in its /64.
TEST_F(Ipv6, TheIpv6LoopbackIsExemptUnlessTheSettingsSayOtherwise) {
    const std::string limits = "max_logins_per_address = 1\nmax_logins_in_progress = 0\nfailed_logins_to_refuse = 1\n"
                               "log = ipgate.log\n";
    for (bool exempt : {true, false}) {
        SCOPED_TRACE(exempt ? "default exemption" : "exempt_addresses = 127.0.0.1");
        openPort(4, limits + (exempt ? "" : "exempt_addresses = 127.0.0.1\n"));
        LoopbackCaller held, second;
        ASSERT_TRUE(connect(held, true));
        ASSERT_EQ("greeted", firstWord(held));
        ASSERT_TRUE(connect(second, true));
        EXPECT_EQ(exempt ? "greeted" : "busy", firstWord(second));
        second.hangUp();
        // A failed login: a turned-down password, then the caller leaves.
        held.send("k1abc\r\n");
        ASSERT_TRUE(held.sees("Password : "));
        held.send("wrong\r\n");
        ASSERT_TRUE(held.sees("Password : "));
        held.hangUp();
        ASSERT_TRUE(host->waitForText("(1) DISCONNECTED fm K1ABC"));
        LoopbackCaller next, fromIpv4;
        ASSERT_TRUE(connect(next, true));
        EXPECT_EQ(exempt ? "greeted" : "refused", firstWord(next));
        ASSERT_TRUE(connect(fromIpv4, false));
        EXPECT_EQ("greeted", firstWord(fromIpv4)) << "127.0.0.1 stays exempt";
        closePort();
        const std::vector<std::string> lines = loggedLines();
        const std::string refusal = "port 6: ::/64 refused for 60 s: too many failed logins";
        EXPECT_EQ(exempt ? 0 : 1, std::count(lines.begin(), lines.end(), refusal)) << host->fileBeside("ipgate.log");
    }
}

// An IPv6 literal is written as it is, bare or in brackets, with the port as its own word after
// it; a name is looked up for both families.
TEST_F(Ipv6, TheConnectCommandReachesIpv6LiteralsAndNames) {
    openPort(2);
    LoopbackStation ipv6Station(true), ipv4Station;
    ASSERT_TRUE(ipv6Station.listening());
    const struct {
        std::string host;
        LoopbackStation* station;
    } cases[] = {
        {"::1", &ipv6Station},
        {"[::1]", &ipv6Station},
        {"0:0:0:0:0:0:0:1", &ipv6Station},
        {"localhost", &ipv4Station},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.host);
        host->clearEvents();
        ASSERT_EQ(1, host->command(kPort, 2, "C w1xyz " + k.host + " " + std::to_string(k.station->port())));
        LoopbackCaller peer;
        ASSERT_TRUE(k.station->accept(peer));
        ASSERT_TRUE(host->waitForText("(2) CONNECTED to W1XYZ"));
        EXPECT_EQ(1, write(2, "ping\r"));
        EXPECT_EQ("ping\r", peer.receiveBytes(5));
        peer.send("pong");
        ASSERT_TRUE(host->waitUntil([&] { return dataOf(2) == "pong"; }));
        EXPECT_EQ(1, host->command(kPort, 2, "D"));
        EXPECT_TRUE(peer.closedByPeer());
    }
    EXPECT_EQ(0, host->command(kPort, 1, "C w1xyz ::1::2 23")) << "no address, no name";
}

} // namespace
