/*
 * Plays sequences of login requests against one LoginTries object and checks the words shown for
 * each. decideLogin judges a request by itself; LoginTries adds the memory of earlier requests, so
 * the same request can read differently the fifth time. The order of the calls is therefore the
 * substance of each test.
 */
#include "tools/console/login_tries.h"

#include <gtest/gtest.h>

namespace kivconsole {
namespace {

std::vector<UserEntry> users() { return {{"K1ABC", "Secret-1", false}}; }

// Each call also advances the counts in tries, so some tests call it and drop the text.
std::string shown(LoginTries& tries, const char* request) { return tries.meaning(decideLogin(users(), request)); }

bool closes(const std::string& text) { return text.find("closes the connection") != std::string::npos; }
bool mayTryAgain(const std::string& text) { return text.find("may try again") != std::string::npos; }

TEST(LoginTries, TheFifthBadCallsignInARowClosesTheConnection) {
    LoginTries tries;
    for (int i = 1; i <= 4; ++i) {
        std::string text = shown(tries, "NOBODY^password");
        EXPECT_TRUE(mayTryAgain(text) && !closes(text)) << i << ": " << text;
    }
    // Another unknown callsign than before: the run counts bad answers, not repeats of one name.
    std::string fifth = shown(tries, "OTHER^password");
    EXPECT_TRUE(closes(fifth) && !mayTryAgain(fifth)) << fifth;
    // The next caller starts afresh.
    EXPECT_TRUE(mayTryAgain(shown(tries, "NOBODY^password")));
}

TEST(LoginTries, AKnownCallsignEndsTheRunOfBadCallsigns) {
    LoginTries tries;
    for (int i = 0; i < 4; ++i) shown(tries, "NOBODY^password");
    EXPECT_EQ(shown(tries, "K1ABC^password"), "ask for the password");
    // Without the reset this would be the fifth bad callsign and would close the connection.
    EXPECT_TRUE(mayTryAgain(shown(tries, "NOBODY^password")));
}

TEST(LoginTries, WrongPasswordsCountFromThePasswordPrompt) {
    LoginTries tries;
    shown(tries, "K1ABC^password");
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(mayTryAgain(shown(tries, "K1ABC^wrong"))) << i;
    std::string fifth = shown(tries, "K1ABC^wrong");
    EXPECT_TRUE(closes(fifth)) << fifth;
    EXPECT_NE(fifth.find("wrong password"), std::string::npos) << fifth;

    // A new password prompt for the callsign counts anew; so does a good password.
    shown(tries, "K1ABC^password");
    for (int i = 0; i < 3; ++i) shown(tries, "K1ABC^wrong");
    shown(tries, "K1ABC^password");
    // Had the three earlier failures still counted, the second one here would be the fifth.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(mayTryAgain(shown(tries, "K1ABC^wrong"))) << i;
    EXPECT_EQ(shown(tries, "K1ABC^Secret-1"), "admit");
    EXPECT_TRUE(mayTryAgain(shown(tries, "K1ABC^wrong")));
}

} // namespace
} // namespace kivconsole
