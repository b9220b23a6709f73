/*
 * Checks that decimal numbers are read and characters classified by fixed ASCII rules. A table of
 * strings goes through readAsciiDecimal for the value, the presence of digits and the stopping
 * point, and a second test bounds the reading by a size instead of a NUL. The last one compares
 * the character functions with plain byte ranges for all 256 values under a UTF-8 locale.
 */
#include "framework/ascii_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

namespace {

TEST(AsciiDecimal, ReadsEveryNumberTheSameWay) {
    struct Case {
        const char* text;
        int32_t value;
        bool digits;
        // Index of the first character not read: 4 for "  42", 1 for a lone "-". Numbers out of
        // range are held at the limit, but their digits are still read to the end, 23 of them in
        // the longest case.
        std::size_t end;
    } cases[] = {
        {"5", 5, true, 1},
        {"  42", 42, true, 4},
        {"-3", -3, true, 2},
        {"+8", 8, true, 2},
        {"12x", 12, true, 2},
        {"x12", 0, false, 0},
        {"", 0, false, 0},
        {"-", 0, false, 1},
        {"- 3", 0, false, 1},
        {"\t\n\v\f\r 7", 7, true, 7},
        {"2147483647", INT32_MAX, true, 10},
        {"2147483648", INT32_MAX, true, 10},
        {"99999999999999999999999", INT32_MAX, true, 23},
        {"-2147483648", INT32_MIN, true, 11},
        {"-2147483649", INT32_MIN, true, 11},
        {"000000000000000000000019", 19, true, 24},
    };
    for (const Case& c : cases) {
        kiv::DecimalRead r = kiv::readAsciiDecimal(c.text);
        EXPECT_EQ(c.value, r.value) << '"' << c.text << '"';
        EXPECT_EQ(c.digits, r.hasDigits) << '"' << c.text << '"';
        EXPECT_EQ(c.end, r.end) << '"' << c.text << '"';
    }
}

TEST(AsciiDecimal, StopsAtTheGivenSize) {
    const char field[4] = {'1', '2', '3', '4'}; // no NUL: a fixed-size field
    EXPECT_EQ(12, kiv::readAsciiDecimal(field, 2).value);
    EXPECT_EQ(1234, kiv::readAsciiDecimal(field, sizeof field).value);
    EXPECT_FALSE(kiv::readAsciiDecimal(field, 0).hasDigits);
}

TEST(AsciiText, IgnoresTheLocaleAndBytesAboveAscii) {
    std::setlocale(LC_ALL, "C.UTF-8");
    for (int b = 0; b < 256; ++b) {
        // Where char is signed, bytes from 128 up become negative here, and the functions must
        // cope with that.
        char c = static_cast<char>(b);
        bool white = b == ' ' || (b >= 9 && b <= 13);
        bool alnum = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
        EXPECT_EQ(white, kiv::isAsciiWhiteSpace(c)) << b;
        EXPECT_EQ(alnum, kiv::isAsciiLetterOrDigit(c)) << b;
        char up = b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : c;
        EXPECT_EQ(up, kiv::asciiUpper(c)) << b;
    }
    // The locale belongs to the whole process, so it is set back for the tests that follow.
    std::setlocale(LC_ALL, "C");
    EXPECT_STREQ("x y", kiv::skipAsciiWhiteSpace(" \t x y"));
}

} // namespace
