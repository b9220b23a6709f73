// zel32.ini: defaults, each key, the port map, and lines that are reported instead of guessed.
#include <gtest/gtest.h>

#include "agwnode/node_settings.h"

namespace {

// Runs the text through the same two steps for each test: parseSettings splits it into settings
// and readNodeSettings judges them. What either step refuses ends up in problems, so a test that
// reads twice with one vector clears it in between, to see the second read's problems alone.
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
    // With no [ports] section the map is a plain shift by one: node port 1 is AGW port 0 and node
    // port 4 is AGW port 3. Node ports count from 1, so 0 has no counterpart and gives -1.
    // nodePortOf goes the other way, from 0 to 1.
    EXPECT_EQ(agw::agwPortOf(s, 1), 0);
    EXPECT_EQ(agw::agwPortOf(s, 4), 3);
    EXPECT_EQ(agw::agwPortOf(s, 0), -1);
    EXPECT_EQ(agw::nodePortOf(s, 0), 1);
}

TEST(NodeSettings, EveryKey) {
    std::vector<std::string> problems;
    // The text has [engine] twice, and the later section adds outbox_kib without undoing the host
    // and port of the first. The callsigns are parted by a comma in one place and by two spaces in
    // the other, and the lower-case n0aaa is to come out in capitals.
    agw::NodeSettings s =
        read("[engine]\nhost = tnc.local\nport = 8010\n[node]\ncallsigns = n0aaa, N0AAA-1  N0AAA-2\n"
             "free_buffers = 77\nstreams = 4\nconnect_timeout = 90\nspare_links = 5\n[ports]\n2 = 0\n3 = 1\n[log]\n"
             "file = /tmp/x.log\ndata = on\nmax_kib = 64\n[engine]\noutbox_kib = 16\n",
             problems);
    // GoogleTest evaluates the streamed message only when the check fails, so front() is never
    // called on an empty vector.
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
    // The reverse look-up goes through the listed pairs, not the shift by one: 3 = 1 makes AGW
    // port 1 node port 3, where the default map would give 2.
    EXPECT_EQ(agw::nodePortOf(s, 1), 3);
    // Node port 1 is not in the map, so the default has to be a listed one, here 2.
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
    // One bad callsign voids the whole line: N0AAA is well formed, yet it is not kept either.
    EXPECT_TRUE(s.callsigns.empty());
    EXPECT_EQ(s.freeBuffers, 500);
    EXPECT_EQ(s.streams, 32);
    EXPECT_TRUE(s.ports.empty());
    EXPECT_FALSE(s.logData);
    // One for each bad line: 2, 3, 5, 6, 7, 8, 10, 11, 13 and 14. This is an ASSERT because the
    // checks below index into the vector.
    ASSERT_EQ(problems.size(), 10u);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    for (const std::string& p : problems) EXPECT_EQ(p.rfind("line ", 0), 0u) << p;
    EXPECT_EQ(problems[0], "line 14: a setting line must read key = value"); // the reader's own
    EXPECT_EQ(problems[1], "line 2: [engine] port = 80000: not a TCP port (1 to 65535)");
    EXPECT_EQ(problems[3], "line 5: [node] callsigns: \"BAD/CALL\" is not a callsign");
}

} // namespace

namespace {

// The first text writes the kind in capitals and the version with a V, and both are to be
// understood.
TEST(NodeSettings, KissKindsAndTheirKeys) {
    std::vector<std::string> problems;
    agw::NodeSettings s = read("[engine]\nkind = KISS-TCP\nhost = 127.0.0.1\n[kiss]\ntxdelay = 250\npersistence = 63\n"
                               "slottime = 100\ntxtail = 20\nfullduplex = on\n[link]\nradio_baud = 9600\nwindow = 7\n"
                               "paclen = 128\nretries = 5\nt1 = 2500\nt3 = 120\nversion = V2.0\nwindow_v22 = 127\n[ports]\n1 = 0\n2 = 3\n",
                               problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(s.engineKind, agw::EngineKind::KissTcp);
    EXPECT_EQ(s.enginePort, 8001) << "a KISS port's usual number when none is given";
    EXPECT_EQ(s.kiss.txDelay, 250);
    EXPECT_EQ(s.kiss.persistence, 63);
    EXPECT_EQ(s.kiss.slotTime, 100);
    EXPECT_EQ(s.kiss.txTail, 20);
    EXPECT_EQ(s.kiss.fullDuplex, 1);
    EXPECT_EQ(s.link.baud, 9600);
    EXPECT_EQ(s.link.window, 7);
    EXPECT_EQ(s.link.window128, 127);
    // The version cap and the 2.2 window are separate settings: V2.0 turns 2.2 off, while
    // window_v22 = 127 is still read and kept.
    EXPECT_FALSE(s.link.allowV22);
    EXPECT_EQ(s.link.maxInfo, 128u);
    EXPECT_EQ(s.link.retries, 5);
    EXPECT_EQ(s.link.t1, 2500);
    // t3 is written in seconds and held in milliseconds, so 120 becomes 120000; t1 above is
    // written in milliseconds already and stays 2500.
    EXPECT_EQ(s.link.t3, 120000);
    EXPECT_EQ(s.link.txDelay, 250) << "the link layer's air times know the key-up";
    EXPECT_TRUE(s.link.fullDuplex);
    EXPECT_EQ(agw::agwPortOf(s, 2), 3);

    problems.clear();
    s = read("[engine]\nkind = kiss-serial\ndevice = COM3\nbaud = 19200\nflow = rtscts\n", problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(s.engineKind, agw::EngineKind::KissSerial);
    EXPECT_EQ(s.serialDevice, "COM3");
    EXPECT_EQ(s.serialBaud, 19200);
    EXPECT_TRUE(s.serialFlowControl);
    EXPECT_EQ(s.kiss.txDelay, -1) << "nothing sent unless set";
    EXPECT_TRUE(s.link.allowV22) << "2.2 unless capped";
}

TEST(NodeSettings, OneAxudpEngineWithItsListenPortAndPeers) {
    std::vector<std::string> problems;
    agw::NodeSettings s = read("[engine]\nkind = axudp\nlisten = 127.0.0.1:10093\n[link]\nt1 = 1500\n[kiss]\ntxdelay = 300\n"
                               "[peers]\nN0GAT = gw.example.net:10093\ndefault = 192.0.2.7:93\n[ports]\n1 = 0\n2 = 1\n",
                               problems);
    // The only complaint is about the second port line; 1 = 0 is accepted, as are the [kiss] keys,
    // though this kind has no use for the key-up time.
    ASSERT_EQ(1u, problems.size());
    EXPECT_NE(std::string::npos, problems[0].find("[ports] 2 = 1: an AXUDP engine has port 0 only")) << problems[0];
    EXPECT_EQ(s.engineKind, agw::EngineKind::Axudp);
    EXPECT_EQ(s.axudp.listenAddress, "127.0.0.1");
    EXPECT_EQ(s.axudp.listenPort, 10093);
    ASSERT_EQ(2u, s.axudp.peers.size());
    EXPECT_EQ(s.axudp.peers[0].name(), "N0GAT");
    EXPECT_EQ(s.axudp.peers[0].host, "gw.example.net");
    EXPECT_TRUE(s.axudp.peers[1].isDefault);
    EXPECT_EQ(s.link.t1, 1500);
    EXPECT_EQ(s.link.txDelay, 0) << "no key-up on an internet path, whatever [kiss] says";
    // Full duplex is on although the text never sets it: it follows from the engine kind.
    EXPECT_TRUE(s.link.fullDuplex);
    // The refused line is left out of the map, so node port 2 does not exist.
    EXPECT_EQ(agw::agwPortOf(s, 2), -1);

    // What the one engine's file can get wrong is named as the layout of many engines names it.
    const struct {
        const char* text;
        // A fragment that the single problem must contain. The last text puts [peers] ahead of
        // [engine], so the kind must be judged once everything is read, not in file order.
        const char* named;
    } cases[] = {
        {"[engine]\nkind = axudp\n[peers]\nn0gat = h:1\n", "[engine] kind = axudp needs listen"},
        {"[engine]\nkind = axudp\nlisten = 93\n", "[peers] names no peer"},
        {"[engine]\nkind = axudp\nlisten = 93\n[peers]\nn0gat = h\ndefault = h:1\n", "line 5: [peers] n0gat = h: not HOST:PORT"},
        {"[engine]\nlisten = 93\n", "line 2: [engine] listen: for kind axudp only"},
        {"[peers]\nn0gat = h:1\n[engine]\nkind = kiss-tcp\n", "[peers] n0gat: peers are for kind axudp only"},
    };
    for (const auto& c : cases) {
        problems.clear();
        read(c.text, problems);
        ASSERT_EQ(1u, problems.size()) << c.text;
        EXPECT_NE(std::string::npos, problems[0].find(c.named)) << problems[0];
    }
}

// Addresses of both IP versions, an IPv6 one in brackets as a URL writes it; the address is
// kept without them and written with them again.
TEST(NodeSettings, AxudpAddressesOfBothVersions) {
    const struct {
        const char* listen;
        const char* peer;
        const char* listenAddress; // nullptr: the line is a problem that names `problem`
        // This and peerPort are compared only in rows without a problem; the other rows leave the
        // loop body before using them.
        const char* peerHost;
        std::uint16_t peerPort;
        const char* problem;
    } cases[] = {
        {"10093", "gw.example.net:93", "", "gw.example.net", 93, nullptr},
        {"[::]:10093", "[2001:db8::1]:10093", "::", "2001:db8::1", 10093, nullptr},
        {"[::1]:10093", "[::ffff:192.0.2.7]:93", "::1", "::ffff:192.0.2.7", 93, nullptr},
        {"0.0.0.0:10093", "192.0.2.7:93", "0.0.0.0", "192.0.2.7", 93, nullptr},
        {"10093", "2001:db8::1:10093", "", nullptr, 0, "an IPv6 address is written in brackets"},
        {"10093", "[2001:db8::1]", "", nullptr, 0, "needs :PORT after them"},
        {"10093", "[2001:db8::1]:0", "", nullptr, 0, "no UDP port"},
        {"10093", "[gw.example.net]:93", "", nullptr, 0, "only an IPv6 address goes in brackets"},
        {"10093", "[192.0.2.7]:93", "", nullptr, 0, "only an IPv6 address goes in brackets"},
        {"[2001:db8::zz]:10093", "h:1", nullptr, "h", 1, "2001:db8::zz is not an IPv6 address"},
        {"::1:10093", "h:1", nullptr, "h", 1, "an IPv6 address is written in brackets"},
        {"gw.example.net:10093", "h:1", nullptr, "h", 1, "gw.example.net is not an IPv4 or IPv6 address"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> problems;
        // Each row gets a complete file around its two addresses. The fixed default = h:1 is a
        // second, good peer, which is why a good row yields two peers.
        const agw::NodeSettings s = read(std::string("[engine]\nkind = axudp\nlisten = ") + c.listen +
                                             "\n[peers]\nN0GAT = " + c.peer + "\ndefault = h:1\n",
                                         problems);
        const std::string line = std::string(c.listen) + " / " + c.peer;
        if (!c.problem) {
            EXPECT_TRUE(problems.empty()) << line << ": " << problems.front();
            // Comparing a null char pointer with a std::string would be undefined, so a row
            // without a problem must give a listenAddress.
            EXPECT_EQ(c.listenAddress, s.axudp.listenAddress) << line;
            ASSERT_EQ(2u, s.axudp.peers.size()) << line;
            EXPECT_EQ(c.peerHost, s.axudp.peers[0].host) << line;
            EXPECT_EQ(c.peerPort, s.axudp.peers[0].port) << line;
            // Round trip: the stored parts must give back the text as it was written, so a bare
            // 10093 stays bare and [::1]:10093 gets its brackets again.
            EXPECT_EQ(c.listen, s.axudp.listenText()) << line;
            EXPECT_EQ(c.peer, agw::hostPortText(s.axudp.peers[0].host, s.axudp.peers[0].port)) << line;
            continue;
        }
        // listenAddress tells which side of the row is wrong. A bad peer gives one problem, a bad
        // listen two, and the specific one must come first, since only problems[0] is examined
        // below.
        ASSERT_EQ(c.listenAddress ? 1u : 2u, problems.size()) << line; // a listen problem: no port either
        EXPECT_NE(std::string::npos, problems[0].find(c.problem)) << problems[0];
        // The message must also quote the faulty text itself, so that the user can find it in the
        // file.
        EXPECT_NE(std::string::npos, problems[0].find(c.listenAddress ? c.peer : c.listen)) << problems[0];
    }
}

// Several values lie just past a limit: window 8 and window_v22 128 are one above the 7 and 127
// accepted earlier, and port 16 is one above the highest KISS port. The serial rows give a device
// so that the baud or flow line is the only thing wrong.
TEST(NodeSettings, BadKissLinesAreNamed) {
    const struct {
        const char* text;
        const char* named;
    } cases[] = {
        {"[engine]\nkind = kiss\n", "[engine] kind"},
        {"[engine]\nkind = kiss-serial\n", "needs device"},
        {"[engine]\nkind = kiss-serial\ndevice = COM3\nbaud = 12\n", "[engine] baud"},
        {"[engine]\nkind = kiss-serial\ndevice = COM3\nflow = xon\n", "[engine] flow"},
        {"[kiss]\npersistence = 300\n", "[kiss] persistence"},
        {"[kiss]\nfullduplex = sometimes\n", "[kiss] fullduplex"},
        {"[link]\nwindow = 8\n", "[link] window"},
        {"[link]\nwindow_v22 = 128\n", "[link] window_v22"},
        {"[link]\nversion = 2.1\n", "[link] version"},
        {"[link]\npaclen = 0\n", "[link] paclen"},
        {"[link]\nretries = 0\n", "[link] retries"},
        {"[engine]\nkind = kiss-tcp\n[ports]\n1 = 16\n", "a KISS port is 0 to 15"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> problems;
        agw::NodeSettings s = read(c.text, problems);
        ASSERT_EQ(1u, problems.size()) << c.text;
        EXPECT_NE(std::string::npos, problems[0].find(c.named)) << problems[0];
        // Holds for all rows, but it matters for window = 8: a refused value must leave the
        // default in place, neither stored nor cut down to the limit.
        EXPECT_EQ(s.link.window, ax25link::LinkSettings().window) << c.text;
    }
}

} // namespace
