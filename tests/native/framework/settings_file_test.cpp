/*
 * Checks how a settings text is split into entries and problems, how an absent file is reported,
 * and which numbers are taken. parseSettings is fed text directly, so only one test goes through
 * the file system. An entry carries its section, key, value and line; a line of neither form
 * becomes a problem with its line number, and parsing goes on after it.
 */
#include "framework/settings_file.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingsFile, SplitsSectionsKeysAndValues) {
    // A byte order mark, both kinds of line end, both comment signs and the blanks around keys and
    // values all drop out.
    kiv::Settings s = kiv::parseSettings("\xEF\xBB\xBF; comment\r\ntop = 1\r\n\r\n[Engine]\r\n  Host =  127.0.0.1 \r\n"
                                         "# another\nPort=8000\n[limits]\nempty =\n");
    ASSERT_TRUE(s.problems.empty());
    ASSERT_EQ(s.entries.size(), 4u);
    EXPECT_EQ(s.entries[0].section, "");
    EXPECT_EQ(s.entries[0].key, "top");
    EXPECT_EQ(s.entries[1].section, "engine");
    EXPECT_EQ(s.entries[1].key, "host");
    EXPECT_EQ(s.entries[1].value, "127.0.0.1");
    // Comments and blank lines count: Host stands on the fifth line.
    EXPECT_EQ(s.entries[1].line, 5);
    EXPECT_EQ(s.entries[2].value, "8000");
    EXPECT_EQ(s.entries[3].section, "limits");
    EXPECT_EQ(s.entries[3].value, "");
}

TEST(SettingsFile, ReportsLinesOfNeitherForm) {
    kiv::Settings s = kiv::parseSettings("[ok]\nno equals sign\n= value without key\n[unclosed\n[]\nk = v = w\n");
    ASSERT_EQ(s.problems.size(), 4u);
    EXPECT_EQ(s.problems[0].line, 2);
    EXPECT_EQ(s.problems[1].line, 3);
    EXPECT_EQ(s.problems[2].line, 4);
    EXPECT_EQ(s.problems[3].line, 5);
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].value, "v = w"); // only the first '=' splits
}

TEST(SettingsFile, MissingFileIsNotAnError) {
    kiv::Settings s;
    EXPECT_FALSE(kiv::readSettingsFile("/nonexistent/folder/none.ini", s));
    EXPECT_TRUE(s.entries.empty());
    EXPECT_TRUE(s.problems.empty());
}

} // namespace

// Both drivers read their numbers through this one rule.
TEST(SettingsFile, NumbersAreWholeAndWithinTheirRange) {
    const struct {
        const char* value;
        bool taken;
        int32_t read;
    } cases[] = {
        {"12", true, 12},    {"+12", true, 12}, {"0", true, 0},        {"100", true, 100},  {"101", false, 0},
        {"-1", false, 0},    {"", false, 0},    {"12s", false, 0},     {"1 2", false, 0},   {"0x10", false, 0},
        {" 7", true, 7},     {"+", false, 0},   {"99999999999", false, 0},
    };
    for (const auto& c : cases) {
        // -5 lies outside 0 to 100, so a refused value shows that out was left alone.
        int32_t out = -5;
        EXPECT_EQ(c.taken, kiv::readSettingNumber(c.value, 0, 100, out)) << '"' << c.value << '"';
        EXPECT_EQ(c.taken ? c.read : -5, out) << '"' << c.value << '"';
    }
}
