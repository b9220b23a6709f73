// The login limits' settings and the failed-login bookkeeping, on a clock the tests move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipgate/login_limits.h"

using namespace ipgate;

namespace {

LoginLimits parsed(const std::string& text, std::vector<kiv::SettingsProblem>* problemsOut = nullptr) {
    std::vector<kiv::SettingsProblem> problems;
    LoginLimits l = limitsFromSettings(kiv::parseSettings(text), problems);
    if (problemsOut) *problemsOut = problems;
    return l;
}

TEST(LoginSettings, DefaultsFitOneOperator) {
    std::vector<kiv::SettingsProblem> problems;
    LoginLimits l = parsed("", &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(120, l.loginGraceSeconds);
    EXPECT_EQ(4, l.maxLoginsPerAddress);
    EXPECT_EQ(10, l.failuresToRefuse);
    EXPECT_EQ(600, l.failureWindowSeconds);
    EXPECT_EQ(60, l.firstRefusalSeconds);
    EXPECT_EQ(3600, l.longestRefusalSeconds);
}

TEST(LoginSettings, EveryLimitCanBeRaisedOrTurnedOff) {
    std::vector<kiv::SettingsProblem> problems;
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
        LoginLimits l = parsed(std::string("login_grace_seconds = 30\n") + k.line + "\n", &problems);
        ASSERT_EQ(1u, problems.size()) << k.line;
        EXPECT_EQ(2, problems[0].line) << k.line;
        EXPECT_EQ(k.problem, problems[0].text) << k.line;
        EXPECT_EQ(4, l.maxLoginsPerAddress) << k.line;
        EXPECT_EQ(60, l.firstRefusalSeconds) << k.line;
        EXPECT_EQ(30, l.loginGraceSeconds) << k.line << ": the good line still counts";
    }
}

TEST(LoginSettings, OneOperatorTextNamesEveryLineInOrder) {
    std::vector<kiv::SettingsProblem> problems;
    parsed("frobnicate = 1\nrefusal_seconds = x\nbroken line\n", &problems);
    EXPECT_EQ("ipgate.ini, lines ignored: line 1: unknown setting \"frobnicate\"; line 2: refusal_seconds takes a "
              "whole number from 1 to 86400; line 3: a setting line must read key = value",
              settingsProblemText(problems, 1000));
    EXPECT_EQ(40u, settingsProblemText(problems, 40).size());
}

// The bookkeeping with the default limits; `now` is the test's clock in milliseconds.
class Failures : public ::testing::Test {
protected:
    void SetUp() override { failed.configure(LoginLimits()); }
    void fail(int times, uint32_t from = kAttacker) {
        for (int i = 0; i < times; ++i) failed.recordFailure(from, now);
    }
    static constexpr uint32_t kAttacker = 0x0200007F, kOther = 0x0300007F;
    static constexpr int64_t kSecond = 1000;
    FailedLogins failed;
    int64_t now = 5'000'000;
};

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
        now += 67 * kSecond; // any ten of them span more than ten minutes
    }
}

TEST_F(Failures, EachFurtherFailureDoublesTheRefusalUpToAnHour) {
    fail(10);
    EXPECT_EQ(60 * kSecond, failed.refusalLeftMs(kAttacker, now));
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
    EXPECT_EQ(120 * kSecond, failed.refusalLeftMs(kAttacker, now));
}

TEST_F(Failures, AnAddressQuietForAWindowStartsAfresh) {
    fail(12); // refusals of 60, 120 and 240 s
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
    now += 11 * kSecond;
    fail(2);
    EXPECT_FALSE(failed.refused(kAttacker, now)) << "the first two are outside the window";
    fail(1);
    EXPECT_EQ(2 * kSecond, failed.refusalLeftMs(kAttacker, now));
    fail(1);
    EXPECT_EQ(4 * kSecond, failed.refusalLeftMs(kAttacker, now));
    fail(1);
    EXPECT_EQ(5 * kSecond, failed.refusalLeftMs(kAttacker, now));

    l.failuresToRefuse = 0; // turned off
    failed.configure(l);
    fail(50, kOther);
    EXPECT_FALSE(failed.refused(kOther, now));
    EXPECT_FALSE(failed.refused(kAttacker, now)) << "a refusal ends when the limit is turned off";
}

TEST_F(Failures, TheTableOfAddressesStaysBounded) {
    for (uint32_t a = 1; a <= FailedLogins::kMaxAddresses + 500; ++a) {
        failed.recordFailure(a, now);
        now += 1;
    }
    EXPECT_LE(failed.addressesFollowed(), FailedLogins::kMaxAddresses);
    fail(10);
    EXPECT_TRUE(failed.refused(kAttacker, now)) << "a new address is still followed";
}

} // namespace
