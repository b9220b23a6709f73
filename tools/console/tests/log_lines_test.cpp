/*
 * Feeds LogLines chunks that break at awkward places and checks the lines it returns, then tests
 * the prefix and stamp helpers directly. Each test that feeds bytes uses its own LogLines, since
 * an unfinished line stays in the object.
 */
#include "tools/console/log_lines.h"

#include <gtest/gtest.h>

namespace kivconsole {
namespace {

TEST(LogLines, LinesAsTheyCompleteWithoutTheLibrarysTimeStamp) {
    LogLines log;
    // The chunk ends inside the second line's stamp, which can be recognised only once the next
    // chunk has completed it.
    const std::string first = "2026-12-19 06:01:02.345 engine connected: 127.0.0.1:8000\r\n2026-12-19 06:01:0";
    EXPECT_EQ(log.feed(first.data(), first.size()), std::vector<std::string>{"engine connected: 127.0.0.1:8000"});
    const std::string rest = "3.001 engine connection lost: closed by the engine\n\nno stamp here\n";
    EXPECT_EQ(log.feed(rest.data(), rest.size()),
              (std::vector<std::string>{"engine connection lost: closed by the engine", "", "no stamp here"}));
    // Without a newline nothing is returned yet.
    EXPECT_TRUE(log.feed("partial", 7).empty());
}

TEST(LogLines, PathsKeepTheirBackslashesControlBytesAreShownAsHex) {
    LogLines log;
    // A hex escape in a literal takes in every hex digit that follows, so the X after \x07 also
    // ends the escape.
    const std::string text = "settings C:\\agw\\zel32.ini\nlink up N0ABC - K1\x07X\xE9\n";
    EXPECT_EQ(log.feed(text.data(), text.size()),
              (std::vector<std::string>{"settings C:\\agw\\zel32.ini", "link up N0ABC - K1\\x07X\\xE9"}));
}

TEST(LogLines, TheNodeLibraryPrefixIsShownOnce) {
    EXPECT_EQ(nodeLibraryLine("engine connected: 127.0.0.1:8000"), "node library: engine connected: 127.0.0.1:8000");
    EXPECT_EQ(nodeLibraryLine("node library: KISS TNC on COM3 at 9600 baud"),
              "node library: KISS TNC on COM3 at 9600 baud");
    EXPECT_EQ(nodeLibraryLine("node library unloaded"), "node library unloaded");
}

TEST(LogLines, AStampOfAnotherShapeIsKept) {
    // Fails the shape at index 19, where a blank stands in place of the dot.
    EXPECT_EQ(withoutTimeStamp("2026-12-19 06:01:02 no milliseconds"), "2026-12-19 06:01:02 no milliseconds");
    EXPECT_EQ(withoutTimeStamp("2026-12-19x06:01:02.345 text"), "2026-12-19x06:01:02.345 text");
    // Exactly 24 characters, all of them stamp, leave an empty line.
    EXPECT_EQ(withoutTimeStamp("2026-12-19 06:01:02.345 "), "");
}

TEST(LogLines, AnEndlessLineComesInPieces) {
    LogLines log;
    const std::string big(10000, 'x');
    std::vector<std::string> lines = log.feed(big.data(), big.size());
    // The third piece, 10000 - 8192 = 1808 bytes, stays behind until the newline below. ASSERT
    // guards the indexing of lines[0].
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 4096u);
    EXPECT_EQ(log.feed("\n", 1).front().size(), 10000u - 2 * 4096u);
}

} // namespace
} // namespace kivconsole
