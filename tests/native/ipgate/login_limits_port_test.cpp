// The login limit a running port holds, which only the native build can read from the port's
// state: two minutes unless ipgate.ini says otherwise, none when it says 0, and the default kept
// beside a bad line. What callers see of the limits is in tests/scenarios/ipgate/login_limits_test.cpp.
#include "tests/native/ipgate/telnet_fixture.h"

using namespace telnettest;

namespace {

TEST_F(TelnetPort, TheLoginLimitComesFromTheSettingsBesideTheDriver) {
    struct Case {
        const char* settings;
        int loginTimeoutMs;
        const char* why;
    };
    const Case cases[] = {
        {"", 120 * 1000, "a login must end within two minutes"},
        {"login_grace_seconds = 0\n", 0, "0 turns the limit off"},
        {"max_logins_per_address = 2\nlogin_grace_seconds = lots\n", 120 * 1000, "the bad line keeps the default"},
    };
    for (const Case& k : cases) {
        useSettings(k.settings);
        openPort(4);
        EXPECT_EQ(k.loginTimeoutMs, state()->loginTimeoutMs) << k.why;
        closePort();
    }
}

} // namespace
