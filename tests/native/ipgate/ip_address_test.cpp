// Caller addresses in and out of text, and the networks they lie in.
#include <gtest/gtest.h>

#include <string>

#include "ipgate/ip_address.h"
#include "ipgate/network_settings.h"

using namespace ipgate;

namespace {

IpAddress parsedOrFail(const std::string& text) {
    IpAddress a{};
    EXPECT_TRUE(parseAddress(text, a)) << text;
    return a;
}

// The log's form: IPv4 dotted (a mapped address too), IPv6 short, lower case, the longest run
// of zero groups (the first of equal ones, never a single group) as "::".
TEST(IpAddressText, EachAddressReadsBackInItsUsualForm) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:10.1.2.3", "10.1.2.3"},
        {"0:0:0:0:0:FFFF:0A01:0203", "10.1.2.3"},
        {"::1", "::1"},
        {"::", "::"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:0db8:0000:0001:0000:0000:0000:0001", "2001:db8:0:1::1"}, // the longer run
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},                  // the first of equal runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},               // one zero group stays
        {"fe80::", "fe80::"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
        {"2001:db8::192.0.2.33", "2001:db8::c000:221"},
    };
    for (const auto& k : cases) EXPECT_EQ(k.out, addressText(parsedOrFail(k.in))) << k.in;
}

TEST(IpAddressText, WhatIsNoAddressIsRefused) {
    for (const char* bad : {"",
                            "1.2.3",
                            "1.2.3.4.5",
                            "256.1.1.1",
                            "1.2.3.04444",
                            "01.2.3.4x",
                            " 1.2.3.4",
                            "localhost",
                            ":",
                            ":::",
                            "1:2",
                            "1::2::3",
                            "12345::",
                            "g::1",
                            "1:2:3:4:5:6:7:8:9",
                            "1::2:3:4:5:6:7:8",
                            ":1::2",
                            "1::2:",
                            "::1.2.3",
                            "::1.2.3.4:5",
                            "[::1]",
                            "fe80::1%eth0"}) {
        IpAddress a{};
        EXPECT_FALSE(parseAddress(bad, a)) << bad;
    }
}

TEST(IpAddressText, MappedAddressesAreIpv4AndFirstBitsMakeNetworks) {
    EXPECT_TRUE(plat::isIpv4(parsedOrFail("::ffff:127.0.0.1")));
    EXPECT_FALSE(plat::isIpv4(parsedOrFail("::127.0.0.1")));
    EXPECT_FALSE(plat::isIpv4(parsedOrFail("::1")));
    const IpAddress a = parsedOrFail("2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff");
    EXPECT_EQ("2001:db8:aaaa:bbbb::", addressText(firstBits(a, 64)));
    EXPECT_EQ("2001:db8:aaaa:bb80::", addressText(firstBits(a, 57)));
    EXPECT_EQ("::", addressText(firstBits(a, 0)));
    EXPECT_EQ(a, firstBits(a, 128));
}

TEST(NetworkSettings, ListenAndTheLinkTimeOut) {
    const struct {
        const char* text;
        ListenOn listen;
        int32_t linkSeconds;
        size_t problems;
    } cases[] = {
        {"", ListenOn::Both, 60, 0},
        {"listen = IPv4\n", ListenOn::Ipv4, 60, 0},
        {"listen = ipv6\nlink_timeout_seconds = 5\n", ListenOn::Ipv6, 5, 0},
        {"listen = both\n", ListenOn::Both, 60, 0},
        {"listen = ipv5\nlink_timeout_seconds = -1\n", ListenOn::Both, 60, 2},
        {"link_timeout_seconds = 0\n", ListenOn::Both, 0, 0},
        {"link_timeout_seconds = 3601\n", ListenOn::Both, 60, 1},
    };
    for (const auto& k : cases) {
        std::vector<kiv::SettingsProblem> problems;
        const NetworkSettings n = networkSettingsFromSettings(kiv::parseSettings(k.text), problems);
        EXPECT_EQ(k.listen, n.listen) << k.text;
        EXPECT_EQ(k.linkSeconds, n.linkTimeoutSeconds) << k.text;
        EXPECT_EQ(k.problems, problems.size()) << k.text;
    }
}

} // namespace
