// The telnet driver's log file: bounded as the node library's, rolled over to NAME.1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ipgate/driver_log.h"

namespace {

std::string readAll(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
        std::fclose(f);
    }
    return text;
}

// A log that the last run left nearly full goes on counting from its size: the next lines roll it
// over, no line is lost or split, and neither file passes the bound.
TEST(DriverLog, RollsOverAtItsBoundCountingWhatWasThere) {
    char folder[] = "/tmp/kiv-driver-log-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string path = std::string(folder) + "/ipgate.log";
    const std::size_t bound = 1024 * 1024;
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        const std::string earlier(bound - 10, 'x');
        std::fputs((earlier + "\n").c_str(), f);
        std::fclose(f);
    }
    ipgate::holdDriverLog(path);
    const int lines = 20000; // about 0.7 MiB with the stamps: one roll-over
    for (int i = 0; i < lines; ++i) ipgate::driverLog("line %06d", i);
    ipgate::releaseDriverLog();

    const std::string old = readAll(path + ".1"), now = readAll(path);
    EXPECT_LE(old.size(), bound);
    EXPECT_LE(now.size(), bound);
    EXPECT_EQ(std::string(bound - 10, 'x') + "\n", old) << "the earlier run's file was rolled over by the first line";
    int next = 0;
    for (std::size_t at = 0; at < now.size();) {
        const std::size_t end = now.find('\n', at);
        ASSERT_NE(std::string::npos, end);
        const std::string line = now.substr(at, end - at);
        at = end + 1;
        char expected[32];
        std::snprintf(expected, sizeof expected, "line %06d", next++);
        ASSERT_EQ(line.size(), 24 + std::string(expected).size()) << line;
        ASSERT_EQ(expected, line.substr(24));
    }
    EXPECT_EQ(lines, next) << "every line is in the new file, in order";
    std::remove((path + ".1").c_str());
    std::remove(path.c_str());
    std::remove(folder);
}

} // namespace
