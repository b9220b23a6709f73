/*
 * Checks the parser for the users file, which holds a callsign, a password and an optional access
 * word on each line. Parsing is all or nothing: one bad line gives an error and an empty list. The
 * error names the line but must not repeat the password, and the tests search for it in the
 * message.
 */
#include "tools/console/users_file.h"

#include <gtest/gtest.h>

namespace kivconsole {
namespace {

TEST(UsersFile, ReadsEntriesCommentsAndLineEnds) {
    // The text starts with a UTF-8 byte order mark. If it were kept, the first line would no
    // longer begin with # and would be refused as having four fields. The last line has no line
    // end and must still count.
    const std::string text = "\xEF\xBB\xBF# callsign password access\r\n"
                             "k1abc  Secret-1\r\n"
                             "\r\n"
                             "   # indented comment\n"
                             "N0CALL-7\tpw2  ro\n"
                             "G4XYZ/P pw3 RW";
    UsersParseResult r = parseUsersFile(text);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.users.size(), 3u);
    EXPECT_EQ(r.users[0].callsign, "K1ABC");
    EXPECT_EQ(r.users[0].password, "Secret-1"); // case kept, CR not part of it
    EXPECT_FALSE(r.users[0].readOnly);
    EXPECT_EQ(r.users[1].callsign, "N0CALL-7");
    EXPECT_TRUE(r.users[1].readOnly);
    EXPECT_EQ(r.users[2].callsign, "G4XYZ/P");
    EXPECT_FALSE(r.users[2].readOnly);
    ASSERT_NE(findUser(r.users, "n0call-7"), nullptr);
    // The lookup ignores case but compares the whole callsign, so N0CALL does not match N0CALL-7.
    EXPECT_EQ(findUser(r.users, "N0CALL"), nullptr);
}

TEST(UsersFile, EmptyFileHasNoUsers) {
    UsersParseResult r = parseUsersFile("# nobody yet\n\n");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.users.empty());
}

// Every malformed line is refused with its line number, and the message never holds
// the password that stood on it.
TEST(UsersFile, MalformedLinesNameTheLineButNotThePassword) {
    // The word "password" is refused as a password because a login request ending in it is read as
    // the callsign step. Duplicates are found without regard to case.
    struct Case {
        const char* line;
        const char* words; // a piece of the expected message
    } cases[] = {
        {"K1ABC", "fewer than two fields"},
        {"K1ABC hunter2x rw extra", "more than three fields"},
        {"K1ABC hunter2x admin", "rw or ro"},
        {"K1^ABC hunter2x", "callsign may hold only"},
        {"K1ABC hunter2\x01x", "cannot type"},
        {"K1ABC password", "not allowed"},
        {"K1ABC hunter2x\nk1abc other", "listed twice"},
    };
    for (const Case& c : cases) {
        std::string text = std::string("# header\n") + c.line + "\n";
        UsersParseResult r = parseUsersFile(text);
        EXPECT_FALSE(r.ok) << c.line;
        // Holds for the duplicate case too, although its first entry was good.
        EXPECT_TRUE(r.users.empty()) << c.line;
        EXPECT_NE(r.error.find(c.words), std::string::npos) << c.line << " -> " << r.error;
        EXPECT_EQ(r.error.compare(0, 5, "line "), 0) << r.error;
        EXPECT_EQ(r.error.find("hunter2"), std::string::npos) << r.error;
    }
    EXPECT_EQ(parseUsersFile("A pw\nB\n").error.compare(0, 7, "line 2:"), 0);
}

TEST(UsersFile, LengthLimitsFollowWhatTheDriverKeeps) {
    // 99 and 255 characters are the longest accepted; one more of either is refused below.
    EXPECT_TRUE(parseUsersFile(std::string(99, 'A') + " " + std::string(255, 'p')).ok);
    EXPECT_FALSE(parseUsersFile(std::string(100, 'A') + " pw").ok);
    EXPECT_FALSE(parseUsersFile("A " + std::string(256, 'p')).ok);
}

} // namespace
} // namespace kivconsole
