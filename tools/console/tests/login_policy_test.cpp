#include "tools/console/login_policy.h"

#include <gtest/gtest.h>

#include "tools/console/event_format.h"

namespace kivconsole {
namespace {

std::vector<UserEntry> users() { return {{"K1ABC", "Secret-1", false}, {"GUEST", "guest-pw", true}}; }

TEST(LoginPolicy, AnswersFollowTheUsersFile) {
    struct Case {
        const char* request;
        LoginStep step;
        const char* callsign;
        int32_t answer;
    } cases[] = {
        {"K1ABC^password", LoginStep::Callsign, "K1ABC", 6},   // known: ask for the password
        {"NOBODY^password", LoginStep::Callsign, "NOBODY", 2}, // unknown: try again
        {"^password", LoginStep::Callsign, "", 2},             // empty callsign line
        {"K1ABC^Secret-1", LoginStep::Password, "K1ABC", 1},   // admit
        {"K1ABC^secret-1", LoginStep::Password, "K1ABC", 6},   // case counts: wrong password
        {"K1ABC^", LoginStep::Password, "K1ABC", 6},
        {"GUEST^guest-pw", LoginStep::Password, "GUEST", 3},   // read-only user
        {"NOBODY^Secret-1", LoginStep::Password, "NOBODY", 4}, // unknown at the password step
        {"K1ABC^Secret-1^x", LoginStep::Password, "K1ABC", 6}, // a caret inside the password
        {"no caret", LoginStep::Malformed, "", 4},
        {"", LoginStep::Malformed, "", 4},
    };
    for (const Case& c : cases) {
        LoginDecision d = decideLogin(users(), c.request);
        EXPECT_EQ(d.step, c.step) << c.request;
        EXPECT_EQ(d.callsign, c.callsign) << c.request;
        EXPECT_EQ(d.answer, c.answer) << c.request;
    }
    EXPECT_EQ(decideLogin(users(), nullptr).answer, 4);
}

// The word "password" typed as a password gives the callsign request's very text; the answer 6
// then means "wrong password" to the driver, so it cannot admit anyone.
TEST(LoginPolicy, TheWordPasswordTypedAtThePasswordPromptNeverAdmits) {
    LoginDecision d = decideLogin(users(), "K1ABC^password");
    EXPECT_NE(d.answer, 1);
    EXPECT_NE(d.answer, 3);
    EXPECT_NE(d.answer, 5);
}

TEST(LoginPolicy, ClosingRefusesEveryRequest) {
    EXPECT_EQ(refuseLogin("K1ABC^password").answer, 4);
    EXPECT_EQ(refuseLogin("K1ABC^Secret-1").answer, 4);
}

// What the console prints for a login shows the callsign and never the typed password.
TEST(LoginPolicy, LoginLinesNeverShowThePassword) {
    const char* requests[] = {"K1ABC^Secret-1", "K1ABC^Wrong-9", "NOBODY^Sneaky-3", "K1ABC^password", "Nocaret-Secret"};
    for (const char* request : requests) {
        std::string line = formatLogin(1, decideLogin(users(), request));
        EXPECT_EQ(line.find("Secret-1"), std::string::npos) << line;
        EXPECT_EQ(line.find("Wrong-9"), std::string::npos) << line;
        EXPECT_EQ(line.find("Sneaky-3"), std::string::npos) << line;
        EXPECT_EQ(line.find("Nocaret"), std::string::npos) << line;
    }
    EXPECT_EQ(formatLogin(1, decideLogin(users(), "K1ABC^password")),
              "port 1 LOGIN callsign K1ABC -> 6 ask for the password");
    EXPECT_EQ(formatLogin(3, decideLogin(users(), "K1ABC^Secret-1")),
              "port 3 LOGIN password for K1ABC (not shown) -> 1 admit");
    EXPECT_EQ(formatLogin(1, decideLogin(users(), "^password")),
              "port 1 LOGIN callsign (empty) -> 2 unknown callsign, may try again");
}

} // namespace
} // namespace kivconsole
