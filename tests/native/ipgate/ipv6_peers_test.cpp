// The per-address limits and refusals for IPv6 callers from networks other than ::1: the native
// layer reports each caller on ::1 as an address that its own port picks (in one /64, in /64s of
// their own, ...), so the port's rules meet the addresses of a real network.
#include <atomic>

#include "tests/native/ipgate/telnet_fixture.h"
#include "tests/support/telnet_words.h"

using namespace telnettest;

namespace {

enum class From {
    OneAddress, // 2001:db8:1:2::abcd
    OneSlash64, // 2001:db8:1:2::PORT
    OwnSlash64, // 2001:db8:PORT::1
    OneSlash48, // 2001:db8:0:PORT::1
};
std::atomic<From> from{From::OneAddress};

plat::IpAddress reported(const plat::IpAddress&, uint16_t port) {
    plat::IpAddress a{};
    const uint8_t head[] = {0x20, 0x01, 0x0d, 0xb8};
    std::memcpy(a.bytes, head, 4);
    const uint8_t hi = static_cast<uint8_t>(port >> 8), lo = static_cast<uint8_t>(port);
    switch (from.load()) {
    case From::OneAddress:
        a.bytes[5] = 1, a.bytes[7] = 2, a.bytes[14] = 0xab, a.bytes[15] = 0xcd;
        break;
    case From::OneSlash64:
        a.bytes[5] = 1, a.bytes[7] = 2, a.bytes[14] = hi, a.bytes[15] = lo;
        break;
    case From::OwnSlash64:
        a.bytes[4] = hi, a.bytes[5] = lo, a.bytes[15] = 1;
        break;
    case From::OneSlash48:
        a.bytes[6] = hi, a.bytes[7] = lo, a.bytes[15] = 1;
        break;
    }
    return a;
}

class Ipv6Peers : public TelnetPort {
protected:
    void SetUp() override {
        TelnetPort::SetUp();
        plat::setNativePeerAddressMap(reported);
    }
    void TearDown() override {
        TelnetPort::TearDown();
        plat::setNativePeerAddressMap(nullptr);
    }
    // What each of `count` callers that stay in the login first hears: "greeted" or "busy".
    std::vector<std::string> holdLogins(std::vector<std::unique_ptr<Caller>>& held, int count) {
        std::vector<std::string> heard;
        for (int i = 0; i < count; ++i) {
            held.emplace_back(new Caller);
            heard.push_back(held.back()->connectIpv6(tcp) ? testsupport::firstWord(*held.back()) : "no connection");
        }
        return heard;
    }
};

const std::vector<std::string> kTwoThenBusy = {"greeted", "greeted", "busy"};
const std::vector<std::string> kAllThree = {"greeted", "greeted", "greeted"};

TEST_F(Ipv6Peers, TheLimitPerAddressCountsIpv6Networks) {
    const struct {
        const char* settings;
        From from;
        std::vector<std::string> heard;
    } cases[] = {
        {"", From::OneAddress, kTwoThenBusy},
        {"", From::OneSlash64, kTwoThenBusy}, // a home's /64 is one address
        {"", From::OwnSlash64, kAllThree},
        {"", From::OneSlash48, kAllThree},
        {"address_block_bits_ipv6 = 48\n", From::OneSlash48, kTwoThenBusy},
        {"address_block_bits_ipv6 = 128\n", From::OneSlash64, kAllThree},
        {"address_block_bits = 8\n", From::OwnSlash64, kAllThree}, // IPv4's setting leaves IPv6 be
        {"exempt_addresses = 2001:db8:1:2::/64\n", From::OneSlash64, kAllThree},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.settings) + " from pattern " + std::to_string(static_cast<int>(k.from)));
        useSettings(std::string("max_logins_per_address = 2\nmax_logins_in_progress = 0\n") + k.settings);
        from = k.from;
        openPort(6);
        std::vector<std::unique_ptr<Caller>> held;
        EXPECT_EQ(k.heard, holdLogins(held, 3));
        closePort();
    }
}

// A failed login refuses the caller's whole /64, another /64 is served, and the log names the
// network and the caller as IPv6 writes them.
TEST_F(Ipv6Peers, RefusalsCoverTheCallersNetworkAndTheLogNamesIt) {
    useSettings("failed_logins_to_refuse = 1\nlogin_grace_seconds = 1\nlog = ipgate.log\n");
    openPort(4);
    from = From::OneAddress;
    Caller guesser;
    ASSERT_TRUE(guesser.connectIpv6(tcp));
    ASSERT_TRUE(guesser.sees("Callsign : "));
    guesser.send("k1abc\r\nwrong\r\n");
    ASSERT_TRUE(guesser.sees("Password : ") && guesser.sees("Password : "));
    guesser.hangUp();
    ASSERT_GE(waitForText("(1) DISCONNECTED fm K1ABC"), 0);

    from = From::OneSlash64; // another address of the same /64
    Caller neighbour;
    ASSERT_TRUE(neighbour.connectIpv6(tcp));
    EXPECT_EQ("refused", testsupport::firstWord(neighbour));

    from = From::OwnSlash64;
    Caller elsewhere;
    ASSERT_TRUE(elsewhere.connectIpv6(tcp));
    EXPECT_TRUE(elsewhere.sees("Callsign : "));

    ASSERT_GE(waitForText("(1) DISCONNECTED fm ", 5000), 0); // its login runs out of time
    closePort();
    const std::string log = fileBesideDriver("ipgate.log");
    EXPECT_NE(std::string::npos, log.find("port 7: 2001:db8:1:2::/64 refused for 60 s: too many failed logins")) << log;
    // 2001:db8:PORT::1, PORT the caller's own in hexadecimal
    const size_t ended = log.find(") ended: the login took longer than 1 s");
    ASSERT_NE(std::string::npos, ended) << log;
    const size_t begin = log.rfind("port 7: channel 1 (", ended);
    ASSERT_NE(std::string::npos, begin) << log;
    const std::string who = log.substr(begin + 19, ended - begin - 19);
    EXPECT_EQ("2001:db8:", who.substr(0, 9)) << who;
    EXPECT_EQ("::1", who.substr(who.size() - 3)) << who;
    EXPECT_EQ(std::string::npos, who.find_first_not_of("0123456789abcdef:")) << who;
}

} // namespace
