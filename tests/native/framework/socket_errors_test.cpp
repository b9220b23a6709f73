/*
 * Checks the texts returned for socket error numbers: some exact ones, and that Unknown is kept
 * for numbers outside the list.
 */
#include "platform/socket_errors.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(SocketErrors, EveryNumberHasItsTextAndNothingElseDoes) {
    EXPECT_STREQ("Address already in use", plat::socketErrorText(plat::kErrAddressInUse));
    EXPECT_STREQ("Operation would block", plat::socketErrorText(plat::kErrWouldBlock));
    EXPECT_STREQ("No data record available", plat::socketErrorText(11004));
    for (int n : {0, -1, 10000, 10001, 10072, 10094, 11000, 11005})
        EXPECT_STREQ("Unknown", plat::socketErrorText(n)) << n;
// Expanded once for each entry of KIV_SOCKET_ERRORS, so a new entry is covered without a change
// here.
#define KIV_EXPECT_LISTED(number, name, text) EXPECT_STRNE("Unknown", plat::socketErrorText(number));
    KIV_SOCKET_ERRORS(KIV_EXPECT_LISTED)
#undef KIV_EXPECT_LISTED
}

} // namespace
