// zel32.ini: defaults, each key, the port map, and lines that are reported instead of guessed.
#include <gtest/gtest.h>

#include "agwnode/node_settings.h"

namespace {

agw::NodeSettings read(const std::string& text, std::vector<std::string>& problems) {
    return agw::readNodeSettings(kiv::parseSettings(text), problems);
}

TEST(NodeSettings, DefaultsWithoutAFile) {
    std::vector<std::string> problems;
    agw::NodeSettings s = read("", problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(s.engineHost, "127.0.0.1");
    EXPECT_EQ(s.enginePort, 8000);
    EXPECT_TRUE(s.callsigns.empty());
    EXPECT_EQ(s.freeBuffers, 500);
    EXPECT_EQ(s.logFile, "zel32.log");
    EXPECT_FALSE(s.logData);
    EXPECT_EQ(agw::agwPortOf(s, 1), 0);
    EXPECT_EQ(agw::agwPortOf(s, 4), 3);
    EXPECT_EQ(agw::agwPortOf(s, 0), -1);
    EXPECT_EQ(agw::nodePortOf(s, 0), 1);
}

TEST(NodeSettings, EveryKey) {
    std::vector<std::string> problems;
    agw::NodeSettings s =
        read("[engine]\nhost = tnc.local\nport = 8010\n[node]\ncallsigns = n0aaa, N0AAA-1  N0AAA-2\n"
             "free_buffers = 77\nstreams = 4\nconnect_timeout = 90\nspare_links = 5\n[ports]\n2 = 0\n3 = 1\n[log]\n"
             "file = /tmp/x.log\ndata = on\nmax_kib = 64\n[engine]\noutbox_kib = 16\n",
             problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(s.engineHost, "tnc.local");
    EXPECT_EQ(s.enginePort, 8010);
    EXPECT_EQ(s.callsigns, (std::vector<std::string>{"N0AAA", "N0AAA-1", "N0AAA-2"}));
    EXPECT_EQ(s.freeBuffers, 77);
    EXPECT_EQ(s.streams, 4);
    EXPECT_EQ(s.logFile, "/tmp/x.log");
    EXPECT_TRUE(s.logData);
    EXPECT_EQ(s.connectTimeout, 90);
    EXPECT_EQ(s.spareLinks, 5);
    EXPECT_EQ(s.logMaxKib, 64);
    EXPECT_EQ(s.outboxKib, 16);
    EXPECT_EQ(agw::agwPortOf(s, 2), 0);
    EXPECT_EQ(agw::agwPortOf(s, 3), 1);
    EXPECT_EQ(agw::agwPortOf(s, 1), -1); // only the listed ports exist
    EXPECT_EQ(agw::nodePortOf(s, 1), 3);
    EXPECT_EQ(agw::defaultNodePort(s), 2);
}

TEST(NodeSettings, BadLinesAreReportedAndKeepTheDefault) {
    std::vector<std::string> problems;
    agw::NodeSettings s =
        read("[engine]\nport = 80000\nhost =\n[node]\ncallsigns = N0AAA, BAD/CALL\nfree_buffers = many\n"
             "streams = 0\ncolour = blue\n[ports]\nx = 1\n1 = 300\n[log]\ndata = maybe\nnot a setting\n",
             problems);
    EXPECT_EQ(s.enginePort, 8000);
    EXPECT_EQ(s.engineHost, "127.0.0.1");
    EXPECT_TRUE(s.callsigns.empty());
    EXPECT_EQ(s.freeBuffers, 500);
    EXPECT_EQ(s.streams, 32);
    EXPECT_TRUE(s.ports.empty());
    EXPECT_FALSE(s.logData);
    ASSERT_EQ(problems.size(), 10u);
    for (const std::string& p : problems) EXPECT_EQ(p.rfind("line ", 0), 0u) << p;
    EXPECT_EQ(problems[0], "line 14: a setting line must read key = value"); // the reader's own
    EXPECT_EQ(problems[1], "line 2: [engine] port = 80000: not a TCP port (1 to 65535)");
    EXPECT_EQ(problems[3], "line 5: [node] callsigns: \"BAD/CALL\" is not a callsign");
}

} // namespace
