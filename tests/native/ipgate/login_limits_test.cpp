// The login limits' settings and the failed-login bookkeeping, on a clock the tests move.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ipgate/login_limits.h"

using namespace ipgate;

namespace {

// Turns settings text into LoginLimits and checks the values, the reported problems and the
// questions the limits answer about channels, exemptions and address blocks. The later tests drive
// the decisions that use such limits: which login gives way, which address is refused after failed
// logins, and which block may no longer push others out. Each of these takes the time as an
// argument, so a test moves minutes by adding to a number and nothing sleeps. The Failures fixture
// keeps one FailedLogins and one clock for a test; fail() records at the present clock value and
// leaves moving it to the test.
LoginLimits parsed(const std::string& text, std::vector<kiv::SettingsProblem>* problemsOut = nullptr) {
    std::vector<kiv::SettingsProblem> problems;
    LoginLimits l = limitsFromSettings(kiv::parseSettings(text), problems);
    // Replaces the caller's list instead of adding to it, so one vector can serve a whole loop and
    // still hold only the last text's problems.
    if (problemsOut) *problemsOut = problems;
    return l;
}

TEST(LoginSettings, DefaultsFitOneOperator) {
    std::vector<kiv::SettingsProblem> problems;
    LoginLimits l = parsed("", &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(120, l.loginGraceSeconds);
    EXPECT_EQ(4, l.maxLoginsPerAddress);
    // Read together with the next three: ten failures within 600 s bring a refusal of 60 s, which
    // further failures lengthen up to 3600 s.
    EXPECT_EQ(10, l.failuresToRefuse);
    EXPECT_EQ(600, l.failureWindowSeconds);
    EXPECT_EQ(60, l.firstRefusalSeconds);
    EXPECT_EQ(3600, l.longestRefusalSeconds);
}

TEST(LoginSettings, EveryLimitCanBeRaisedOrTurnedOff) {
    std::vector<kiv::SettingsProblem> problems;
    // Also covers the syntax: keys in capitals, no spaces around the equals sign, and a comment
    // and a section line that are passed over without a problem.
    LoginLimits l = parsed("; a gateway: everyone comes from one address\n"
                           "LOGIN_GRACE_SECONDS = 0\n"
                           "max_logins_per_address=0\n"
                           "[any section]\n"
                           "failed_logins_to_refuse = 1000\n"
                           "failed_login_window_seconds = 60\n"
                           "refusal_seconds = 5\n"
                           "max_refusal_seconds = 604800\n",
                           &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(0, l.loginGraceSeconds);
    EXPECT_EQ(0, l.maxLoginsPerAddress);
    EXPECT_EQ(1000, l.failuresToRefuse);
    EXPECT_EQ(60, l.failureWindowSeconds);
    EXPECT_EQ(5, l.firstRefusalSeconds);
    EXPECT_EQ(604800, l.longestRefusalSeconds);
}

TEST(LoginSettings, BadLinesAreNamedAndKeepTheDefault) {
    struct Case {
        const char* line;
        const char* problem;
    };
    // -1 and 100001 lie just outside the range, and the fourteen-digit number is too large for 32
    // bits; it must be reported like the others, not wrapped into a valid value. refusal_seconds
    // starts at 1, so its 0 is an error and not an off switch.
    const Case cases[] = {
        {"max_logins_per_address = -1", "max_logins_per_address takes a whole number from 0 to 100000"},
        {"max_logins_per_address = 100001", "max_logins_per_address takes a whole number from 0 to 100000"},
        {"max_logins_per_address = four", "max_logins_per_address takes a whole number from 0 to 100000"},
        {"max_logins_per_address = 4.5", "max_logins_per_address takes a whole number from 0 to 100000"},
        {"max_logins_per_address =", "max_logins_per_address takes a whole number from 0 to 100000"},
        {"max_logins_per_address = 99999999999999", "max_logins_per_address takes a whole number from 0 to 100000"},
        {"refusal_seconds = 0", "refusal_seconds takes a whole number from 1 to 86400"},
        {"max_login = 3", "unknown setting \"max_login\""},
        {"max_logins_per_address 3", "a setting line must read key = value"},
    };
    for (const Case& k : cases) {
        std::vector<kiv::SettingsProblem> problems;
        // The bad line comes second, after a good one, which shows that lines are counted from 1
        // and that an error does not discard what was read before it.
        LoginLimits l = parsed(std::string("login_grace_seconds = 30\n") + k.line + "\n", &problems);
        ASSERT_EQ(1u, problems.size()) << k.line;
        EXPECT_EQ(2, problems[0].line) << k.line;
        EXPECT_EQ(k.problem, problems[0].text) << k.line;
        EXPECT_EQ(4, l.maxLoginsPerAddress) << k.line;
        EXPECT_EQ(60, l.firstRefusalSeconds) << k.line;
        EXPECT_EQ(30, l.loginGraceSeconds) << k.line << ": the good line still counts";
    }
}

TEST(LoginSettings, EachProblemLineIsNamedInOrder) {
    std::vector<kiv::SettingsProblem> problems;
    // Three different kinds of error in a row: reading goes on after each, and the list keeps the
    // order of the text.
    parsed("frobnicate = 1\nrefusal_seconds = x\nbroken line\n", &problems);
    std::vector<std::string> texts;
    for (const kiv::SettingsProblem& p : problems) texts.push_back(settingsProblemText(p));
    EXPECT_EQ((std::vector<std::string>{
                  "ipgate.ini line 1 ignored: unknown setting \"frobnicate\"",
                  "ipgate.ini line 2 ignored: refusal_seconds takes a whole number from 1 to 86400",
                  "ipgate.ini line 3 ignored: a setting line must read key = value",
              }),
              texts);
}

// The settings of the port-wide bound, the blocks, the exemptions, the full table and the log.
TEST(LoginSettings, CrowdSettingsAndTheirDefaults) {
    LoginLimits d = parsed("");
    EXPECT_EQ(kHalfTheChannels, d.maxLoginsInProgress);
    EXPECT_EQ(5, d.loginShelterSeconds);
    EXPECT_EQ(32, d.addressBlockBits);
    EXPECT_EQ(64, d.addressBlockBitsIpv6);
    EXPECT_EQ(FullTablePolicy::RefuseNew, d.fullTable);
    EXPECT_EQ("ipgate.log", d.logFile);
    EXPECT_EQ("", parsed("log = None\n").logFile);

    std::vector<kiv::SettingsProblem> problems;
    LoginLimits l = parsed("max_logins_in_progress = 30\nlogin_shelter_seconds = 0\naddress_block_bits = 24\n"
                           "refusal_table_full = Let_Through\nlog = port.log\n",
                           &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(30, l.maxLoginsInProgress);
    EXPECT_EQ(0, l.loginShelterSeconds);
    EXPECT_EQ(24, l.addressBlockBits);
    EXPECT_EQ(FullTablePolicy::LetThrough, l.fullTable);
    EXPECT_EQ("port.log", l.logFile);

    const struct {
        const char* line;
        const char* problem;
    } bad[] = {
        {"address_block_bits = 0", "address_block_bits takes a whole number from 1 to 32"},
        {"address_block_bits = 33", "address_block_bits takes a whole number from 1 to 32"},
        {"address_block_bits_ipv6 = 129", "address_block_bits_ipv6 takes a whole number from 1 to 128"},
        {"refusal_table_full = maybe", "refusal_table_full takes refuse or let_through"},
        {"log = ../elsewhere.log", "log takes a file name without folders (it lies beside the library), or none"},
        {"log = C:ipgate.log", "log takes a file name without folders (it lies beside the library), or none"},
        {"log =", "log takes a file name without folders (it lies beside the library), or none"},
    };
    for (const auto& k : bad) {
        LoginLimits b = parsed(std::string(k.line) + "\n", &problems);
        ASSERT_EQ(1u, problems.size()) << k.line;
        EXPECT_EQ(k.problem, problems[0].text) << k.line;
        EXPECT_EQ(32, b.addressBlockBits) << k.line;
        EXPECT_EQ("ipgate.log", b.logFile) << k.line;
    }
}

TEST(LoginSettings, TheBoundOnLoginsInProgressFollowsTheChannels) {
    // Half the channels is rounded down, 7 giving 3, but never below one, so 1 and 0 channels both
    // give 1. An explicit number is capped by the channels: 300 with 200 channels gives 200.
    const struct {
        const char* setting;
        int32_t channels, bound;
    } cases[] = {
        {"", 200, 100},
        {"", 7, 3},
        {"", 1, 1},
        {"", 0, 1},
        {"max_logins_in_progress = 0", 200, 200}, // the channels alone
        {"max_logins_in_progress = 30", 200, 30},
        {"max_logins_in_progress = 300", 200, 200},
    };
    // These texts have no line break at the end, so the last line must count without one.
    for (const auto& k : cases)
        EXPECT_EQ(k.bound, parsed(k.setting).loginsInProgressBound(k.channels)) << k.setting << ", " << k.channels;
}

// An IPv4 address from a number in network byte order, and from its four numbers.
IpAddress v4(uint32_t netOrder) { return plat::ipv4Address(netOrder); }
IpAddress ip(int a, int b, int c, int d) {
    const uint8_t bytes[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
    uint32_t out;
    std::memcpy(&out, bytes, 4);
    return v4(out);
}

IpAddress v6(const char* text) {
    IpAddress a{};
    EXPECT_TRUE(parseAddress(text, a)) << text;
    return a;
}

TEST(LoginSettings, ExemptAddressesAndNetworks) {
    const IpAddress home = ip(127, 0, 0, 1), other = ip(127, 0, 0, 2), lan = ip(192, 168, 7, 9), far = ip(8, 8, 8, 8);
    const IpAddress home6 = v6("::1"), lan6 = v6("2001:db8:7:9::42"), far6 = v6("2001:db9::1");
    const struct {
        const char* setting;
        bool home, other, lan, far, home6, lan6, far6;
    } cases[] = {
        // the operator's own addresses only: tests play callers from others
        {"", true, false, false, false, true, false, false},
        {"exempt_addresses = none", false, false, false, false, false, false, false},
        {"exempt_addresses = 192.168.0.0/16", false, false, true, false, false, false, false},
        {"exempt_addresses = 127.0.0.1, 192.168.7.9 8.8.8.8", true, false, true, true, false, false, false},
        {"exempt_addresses = 127.0.0.0/8", true, true, false, false, false, false, false},
        {"exempt_addresses = 192.168.7.200/24", false, false, true, false, false, false, false}, // host bits ignored
        {"exempt_addresses = 0.0.0.0/0", true, true, true, true, false, false, false},           // IPv4 alone
        {"exempt_addresses = ::1, 2001:DB8::/32", false, false, false, false, true, true, false},
        {"exempt_addresses = 2001:db8:7:9::1/64", false, false, false, false, false, true, false},
        {"exempt_addresses = ::ffff:192.168.7.9", false, false, true, false, false, false, false}, // mapped: IPv4
        {"exempt_addresses = ::/0", true, true, true, true, true, true, true},
    };
    for (const auto& k : cases) {
        std::vector<kiv::SettingsProblem> problems;
        LoginLimits l = parsed(std::string(k.setting) + "\n", &problems);
        EXPECT_TRUE(problems.empty()) << k.setting;
        const bool got[] = {l.isExempt(home),  l.isExempt(other), l.isExempt(lan), l.isExempt(far),
                            l.isExempt(home6), l.isExempt(lan6),  l.isExempt(far6)};
        const bool want[] = {k.home, k.other, k.lan, k.far, k.home6, k.lan6, k.far6};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(want[i], got[i]) << k.setting << ", address " << i;
    }
    for (const char* value : {"127.0.0", "127.0.0.256", "127.0.0.1/33", "127.0.0.1/", "localhost", "1.2.3.4.5",
                              "-1.0.0.1", "127.0.0.1/+8", ",", "::1/129", "2001:db8::/", "1::2::3", "[::1]"}) {
        std::vector<kiv::SettingsProblem> problems;
        LoginLimits l = parsed(std::string("exempt_addresses = ") + value + "\n", &problems);
        EXPECT_EQ(1u, problems.size()) << value;
        EXPECT_TRUE(l.isExempt(home)) << value << ": the default stays";
        EXPECT_TRUE(l.isExempt(home6)) << value << ": the default stays";
    }
}

TEST(LoginSettings, BlocksGroupAddressesByPrefix) {
    LoginLimits one = parsed(""), net = parsed("address_block_bits = 24\n");
    EXPECT_NE(one.blockOf(ip(10, 1, 2, 3)), one.blockOf(ip(10, 1, 2, 4)));
    EXPECT_EQ(ip(10, 1, 2, 3), one.blockOf(ip(10, 1, 2, 3)));
    EXPECT_EQ(ip(10, 1, 2, 0), net.blockOf(ip(10, 1, 2, 3)));
    EXPECT_EQ(net.blockOf(ip(10, 1, 2, 3)), net.blockOf(ip(10, 1, 2, 250)));
    EXPECT_NE(net.blockOf(ip(10, 1, 2, 3)), net.blockOf(ip(10, 1, 3, 3)));
    EXPECT_EQ("10.1.2.0", addressText(net.blockOf(ip(10, 1, 2, 3))));
    EXPECT_EQ(net.blockOf(ip(10, 1, 2, 3)), net.blockOf(v6("::ffff:10.1.2.99"))) << "a mapped address is IPv4";

    // IPv6 counts /64 networks unless the settings say otherwise; IPv4's setting leaves them be.
    const struct {
        const char* setting;
        const char *a, *b;
        bool sameBlock;
    } cases[] = {
        {"", "2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"", "2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"address_block_bits = 8", "2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"address_block_bits_ipv6 = 48", "2001:db8:1:2::1", "2001:db8:1:3::1", true},
        {"address_block_bits_ipv6 = 48", "2001:db8:1:2::1", "2001:db8:2:2::1", false},
        {"address_block_bits_ipv6 = 128", "2001:db8::1", "2001:db8::2", false},
        {"", "::ffff:10.0.0.1", "::a00:1", false}, // IPv4 and an IPv6 address of the same bits
    };
    for (const auto& k : cases) {
        const LoginLimits l = parsed(std::string(k.setting) + "\n");
        EXPECT_EQ(k.sameBlock, l.blockOf(v6(k.a)) == l.blockOf(v6(k.b))) << k.setting << ": " << k.a << ", " << k.b;
    }
    EXPECT_EQ("2001:db8:1:2::", addressText(one.blockOf(v6("2001:db8:1:2:3:4:5:6"))));
    EXPECT_EQ(64, one.blockBitsOf(v6("2001:db8::1")));
    EXPECT_EQ(32, one.blockBitsOf(ip(10, 1, 2, 3)));
}

// The login that makes room: none still sheltered; no callsign before a callsign; then the oldest.
TEST(LoginRoom, TheLeastProgressedLoginPastItsShelterMakesRoom) {
    const int64_t now = 100000, shelter = 5000;
    // Each login is its number, whether it has a callsign, and its start time in milliseconds. A
    // result of 0 means that nobody is ended, so real logins are numbered from 1. The shelter is
    // tested first: at 4999 ms a login is still protected, at exactly 5000 ms it is not. That is
    // why the last case ends a login with a callsign, the other being only 100 ms old.
    const struct {
        const char* why;
        std::vector<LoginInProgress> logins;
        int32_t ended;
    } cases[] = {
        {"nobody to end", {}, 0},
        {"every login is young", {{1, false, now - 4999}, {2, false, now - 10}}, 0},
        {"the oldest of those without a callsign",
         {{1, false, now - 6000}, {2, false, now - 9000}, {3, false, now - 7000}},
         2},
        {"a callsign protects an older login", {{1, true, now - 90000}, {2, false, now - 5000}}, 2},
        {"with callsigns everywhere, the oldest", {{1, true, now - 6000}, {2, true, now - 8000}}, 2},
        {"a young login without a callsign is not the one", {{1, true, now - 6000}, {2, false, now - 100}}, 1},
    };
    for (const auto& k : cases) EXPECT_EQ(k.ended, loginToEnd(k.logins, now, shelter)) << k.why;
}

// The bookkeeping with the default limits; `now` is the test's clock in milliseconds.
class Failures : public ::testing::Test {
protected:
    void SetUp() override { failed.configure(LoginLimits()); }
    void fail(int times, IpAddress from = kAttacker) {
        for (int i = 0; i < times; ++i) failed.recordFailure(from, now);
    }
    static inline const IpAddress kAttacker = v4(0x0200007F), kOther = v4(0x0300007F);
    static constexpr int64_t kSecond = 1000;
    FailedLogins failed;
    int64_t now = 5'000'000;
};

// The ten failures fall at minutes 0 to 9, so the first still counts when the last arrives. The
// refusal covers its first 60 s less one millisecond: at exactly 60 s the address is served again.
TEST_F(Failures, TenthFailureWithinTheWindowRefusesForAMinute) {
    for (int i = 0; i < 9; ++i) {
        fail(1);
        EXPECT_FALSE(failed.refused(kAttacker, now)) << "after failure " << i + 1;
        now += 60 * kSecond; // nine failures spread over nine minutes
    }
    fail(1);
    EXPECT_TRUE(failed.refused(kAttacker, now));
    EXPECT_EQ(60 * kSecond, failed.refusalLeftMs(kAttacker, now));
    EXPECT_FALSE(failed.refused(kOther, now)) << "another address is served";
    EXPECT_TRUE(failed.refused(kAttacker, now + 60 * kSecond - 1));
    EXPECT_FALSE(failed.refused(kAttacker, now + 60 * kSecond));
}

TEST_F(Failures, FailuresFurtherApartThanTheWindowNeverRefuse) {
    for (int i = 0; i < 100; ++i) {
        fail(1);
        EXPECT_FALSE(failed.refused(kAttacker, now)) << i;
        // Ten failures 67 s apart span nine gaps, 603 s, just over the window of 600 s, so at most
        // nine count together.
        now += 67 * kSecond; // any ten of them span more than ten minutes
    }
}

TEST_F(Failures, EachFurtherFailureDoublesTheRefusalUpToAnHour) {
    fail(10);
    EXPECT_EQ(60 * kSecond, failed.refusalLeftMs(kAttacker, now));
    // After 1920 s doubling would give 3840, so the cap of 3600 applies and then holds. The longer
    // waits exceed the 600 s window and the doubling still goes on, so time spent refused does not
    // count as quiet.
    for (int64_t seconds : {120, 240, 480, 960, 1920, 3600, 3600}) {
        now += failed.refusalLeftMs(kAttacker, now); // the refusal runs out; the caller fails again
        EXPECT_FALSE(failed.refused(kAttacker, now));
        fail(1);
        EXPECT_EQ(seconds * kSecond, failed.refusalLeftMs(kAttacker, now)) << seconds;
    }
}

TEST_F(Failures, AFailureDuringARefusalLengthensIt) {
    fail(10);
    now += 10 * kSecond;
    fail(1); // from a login that was under way when the refusal began
    // The new length runs from this failure and is not added to the 50 s still left, which would
    // give 170.
    EXPECT_EQ(120 * kSecond, failed.refusalLeftMs(kAttacker, now));
}

TEST_F(Failures, AnAddressQuietForAWindowStartsAfresh) {
    fail(12); // refusals of 60, 120 and 240 s
    // The quiet window starts when the last refusal ends, hence 240 s plus 600 s. Nine more
    // failures then bring no refusal, which shows that the old count is gone and not just the
    // doubling.
    now += 240 * kSecond + 600 * kSecond;
    fail(9);
    EXPECT_FALSE(failed.refused(kAttacker, now));
    fail(1);
    EXPECT_EQ(60 * kSecond, failed.refusalLeftMs(kAttacker, now)) << "the doubling starts again";
}

TEST_F(Failures, SettingsChangeTheThresholdAndTheTimes) {
    LoginLimits l;
    l.failuresToRefuse = 3;
    l.failureWindowSeconds = 10;
    l.firstRefusalSeconds = 2;
    l.longestRefusalSeconds = 5;
    failed.configure(l);
    fail(2);
    // One second more than the window, so the two early failures drop out and the third of the new
    // ones is needed to refuse.
    now += 11 * kSecond;
    fail(2);
    EXPECT_FALSE(failed.refused(kAttacker, now)) << "the first two are outside the window";
    fail(1);
    EXPECT_EQ(2 * kSecond, failed.refusalLeftMs(kAttacker, now));
    fail(1);
    EXPECT_EQ(4 * kSecond, failed.refusalLeftMs(kAttacker, now));
    // Doubling 4 s would give 8, so the limit of 5 applies.
    fail(1);
    EXPECT_EQ(5 * kSecond, failed.refusalLeftMs(kAttacker, now));

    l.failuresToRefuse = 0; // turned off
    // Configured while the 5 s refusal is still running, to show that new limits act on addresses
    // already recorded.
    failed.configure(l);
    fail(50, kOther);
    EXPECT_FALSE(failed.refused(kOther, now));
    EXPECT_FALSE(failed.refused(kAttacker, now)) << "a refusal ends when the limit is turned off";
}

TEST_F(Failures, TheTableOfAddressesStaysBounded) {
    for (uint32_t a = 1; a <= FailedLogins::kMaxAddresses + 500; ++a) {
        failed.recordFailure(v4(a), now);
        now += 1;
    }
    EXPECT_LE(failed.addressesFollowed(), FailedLogins::kMaxAddresses);
    fail(10);
    EXPECT_TRUE(failed.refused(kAttacker, now)) << "a new address is still followed";
}

// Whether a block turned away at a steady pace keeps the right to end another's login: a
// crowd calling back at once loses it at once and for as long as it keeps calling; a caller
// trying again as a person does, however long, never loses it. A block that stops calling gets
// it back within two seconds.
TEST(LoginRoom, TurnedAwayFasterThanAPersonTriesToMakeRoom) {
    const struct {
        int64_t everyMs;
        bool keepsTheRight;
    } paces[] = {
        {1, false},                // a crowd on the loopback network
        {190, false},              // a crowd behind a slow listen backlog: four connections every 750 ms
        {300, false}, {500, true}, // twice a second
        {1000, true},              // once a second
        {3000, true},
    };
    for (const auto& p : paces) {
        SCOPED_TRACE(std::to_string(p.everyMs) + " ms apart");
        TurnedAway turnedAway;
        const IpAddress block = v4(0x0200007F);
        int64_t now = 1'000'000;
        int mayNot = 0;
        for (int i = 0; i < 600; ++i, now += p.everyMs) {
            if (i >= 20 && !turnedAway.mayMakeRoom(block, now)) ++mayNot; // the first few calls aside
            turnedAway.note(block, now);
        }
        EXPECT_EQ(p.keepsTheRight ? 0 : 580, mayNot);
        EXPECT_TRUE(turnedAway.mayMakeRoom(block, now - p.everyMs + 2000)) << "two seconds after the last call";
    }
    TurnedAway turnedAway;
    const int64_t now = 1'000'000;
    const IpAddress caller = v4(0x0300007F);
    for (int i = 0; i < 3; ++i) turnedAway.note(caller, now);
    EXPECT_TRUE(turnedAway.mayMakeRoom(caller, now)) << "three at once";
    turnedAway.note(caller, now);
    EXPECT_FALSE(turnedAway.mayMakeRoom(caller, now)) << "four at once";
    for (uint32_t b = 1; b <= 3 * TurnedAway::kMaxBlocks; ++b) turnedAway.note(v4(b << 8), now); // more than it holds
    EXPECT_TRUE(turnedAway.mayMakeRoom(v4(0x0400007F), now));
}

// A refused address keeps its refusal however many others fail after it: the table forgets
// the quiet addresses that are not refused, never a refusal that runs.
TEST_F(Failures, ARefusedAddressStaysRefusedWhenThousandsOfOthersFailOnce) {
    fail(10);
    const int64_t refusedAt = now;
    for (uint32_t a = 1; a <= FailedLogins::kMaxAddresses + 500; ++a) {
        failed.recordFailure(v4(a << 8), now); // addresses other than the attacker's
        now += 5;
    }
    EXPECT_LE(failed.addressesFollowed(), FailedLogins::kMaxAddresses);
    EXPECT_TRUE(failed.refused(kAttacker, now));
    EXPECT_EQ(refusedAt + 60 * kSecond, now + failed.refusalLeftMs(kAttacker, now));
    EXPECT_EQ(refusedAt + 60 * kSecond, failed.nextRefusalEndMs(now)) << "the refusal's end is the next deadline";
    EXPECT_FALSE(failed.refused(kOther, now));
}

// Every record holds a refusal and one more address fails: the policy decides.
TEST_F(Failures, ATableFullOfRefusalsFollowsItsPolicy) {
    for (FullTablePolicy policy : {FullTablePolicy::RefuseNew, FullTablePolicy::LetThrough}) {
        SCOPED_TRACE(policy == FullTablePolicy::RefuseNew ? "refuse" : "let_through");
        LoginLimits l;
        l.failuresToRefuse = 1; // each address is refused at its first failure
        l.fullTable = policy;
        failed = FailedLogins();
        failed.configure(l);
        const int64_t start = now;
        for (uint32_t a = 1; a <= FailedLogins::kMaxAddresses; ++a) {
            failed.recordFailure(v4(a << 8), now);
            now += 1;
        }
        ASSERT_EQ(FailedLogins::kMaxAddresses, failed.addressesFollowed());
        const int64_t firstEnd = start + 60 * kSecond;
        FailedLogins::Outcome o = failed.recordFailure(kAttacker, now);
        EXPECT_TRUE(o.tableOverflow);
        EXPECT_EQ(FailedLogins::kMaxAddresses, failed.addressesFollowed());
        EXPECT_TRUE(failed.refused(v4(1u << 8), now)) << "the refusals in the table run on";
        const bool refuse = policy == FullTablePolicy::RefuseNew;
        EXPECT_EQ(refuse, failed.refused(kAttacker, now));
        EXPECT_EQ(refuse, failed.refused(kOther, now)) << "a source the table does not hold";
        EXPECT_EQ(refuse ? firstEnd - now : 0, o.refusalMs);
        // The first refusal ends: there is room again, and a new failing address is followed.
        now = firstEnd;
        EXPECT_FALSE(failed.refused(kOther, now));
        EXPECT_FALSE(failed.recordFailure(kAttacker, now).tableOverflow);
        EXPECT_TRUE(failed.refused(kAttacker, now));
    }
}

} // namespace
