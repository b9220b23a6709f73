// zel32.ini's engines and node ports: today's one-engine files read as that one engine, a station
// with several engines and an AXUDP partner, and each line that is wrong named with its engine.
#include <gtest/gtest.h>

#include "agwnode/agw_library.h"
#include "agwnode/engine_settings.h"

namespace {

// Parses the text and reads it into a layout in one step. What the reader finds wrong lands in
// problems, so a caller that uses the same vector for a second text clears it first.
agw::EngineLayout read(const std::string& text, std::vector<std::string>& problems) {
    return agw::readEngineLayout(kiv::parseSettings(text), problems);
}

// Every problem becomes a line of its own and no problems give the empty text. Comparing the
// result with "" therefore checks that nothing was reported and, when that fails, prints what was.
std::string joined(const std::vector<std::string>& lines) {
    std::string t;
    for (const std::string& l : lines) t += l + "\n";
    return t;
}

// Each text goes through both readers, and the one engine of the layout must agree field by field
// with the flat NodeSettings. The expected values come from readNodeSettings rather than from
// literals, so a default changed in one reader alone fails here.
TEST(EngineSettings, TodaysOneEngineFilesReadAsThatEngine) {
    // The empty file compares pure defaults. The others cover a host with mapped ports and no
    // kind, a KISS TNC with [kiss] and [link] keys, and a serial TNC.
    const char* files[] = {
        "",
        "[engine]\nhost = tnc.local\nport = 8010\noutbox_kib = 16\n[node]\ncallsigns = N0AAA\n[ports]\n2 = 0\n3 = 1\n",
        "[engine]\nkind = kiss-tcp\n[kiss]\ntxdelay = 250\nfullduplex = on\n[link]\nradio_baud = 9600\nwindow = 7\n"
        "paclen = 128\nretries = 5\nt1 = 2500\nt3 = 120\n[ports]\n1 = 0\n2 = 3\n",
        "[engine]\nkind = kiss-serial\ndevice = COM3\nbaud = 19200\nflow = rtscts\n[log]\ndata = on\n",
    };
    for (const char* text : files) {
        // Each reader gets its own vector, so that a failure shows which of the two complained.
        std::vector<std::string> problems, before;
        const agw::EngineLayout layout = read(text, problems);
        const agw::NodeSettings today = agw::readNodeSettings(kiv::parseSettings(text), before);
        EXPECT_EQ("", joined(problems)) << text;
        EXPECT_EQ("", joined(before)) << text;
        // This has to be an ASSERT: engines[0] is taken right after it and would be out of range
        // in an empty layout.
        ASSERT_EQ(1u, layout.engines.size()) << text;
        const agw::EngineSettings& e = layout.engines[0];
        EXPECT_EQ("", e.name);
        EXPECT_EQ(today.engineKind, e.kind) << text;
        EXPECT_EQ(today.engineHost, e.host) << text;
        EXPECT_EQ(today.enginePort, e.port) << text;
        EXPECT_EQ(today.serialDevice, e.serialDevice) << text;
        EXPECT_EQ(today.serialBaud, e.serialBaud) << text;
        EXPECT_EQ(today.serialFlowControl, e.serialFlowControl) << text;
        EXPECT_EQ(today.outboxKib, e.outboxKib) << text;
        EXPECT_EQ(today.kiss.txDelay, e.kiss.txDelay) << text;
        EXPECT_EQ(today.kiss.fullDuplex, e.kiss.fullDuplex) << text;
        EXPECT_EQ(today.link.baud, e.link.baud) << text;
        EXPECT_EQ(today.link.window, e.link.window) << text;
        EXPECT_EQ(today.link.maxInfo, e.link.maxInfo) << text;
        EXPECT_EQ(today.link.retries, e.link.retries) << text;
        EXPECT_EQ(today.link.t1, e.link.t1) << text;
        EXPECT_EQ(today.link.t3, e.link.t3) << text;
        EXPECT_EQ(today.link.txDelay, e.link.txDelay) << text;
        EXPECT_EQ(today.link.fullDuplex, e.link.fullDuplex) << text;
        // Every node port where it was, on the engine's ports that exist.
        for (int nodePort = 0; nodePort <= 257; ++nodePort) {
            // The loop starts at 0 and runs to 257 so that numbers outside the mapped ones are
            // compared too. With "2 = 0" and "3 = 1" in the second file, node port 3 has to lead
            // to engine port 1 in both readers.
            const int was = agw::agwPortOf(today, nodePort);
            agw::PortPlace place;
            const bool exists = agw::placeOfNodePort(layout, nodePort, place);
            // The flat reader can give a port number the engine's kind does not have, and the
            // layout must then report no place at all. For kiss-tcp, whose ports are 0 to 15, a
            // result of 16 belongs here just as a negative one does.
            if (was < 0 || was > agw::highestEnginePort(e.kind)) {
                EXPECT_FALSE(exists) << text << " node port " << nodePort;
                continue;
            }
            // place is read below, so the test stops here if the lookup did not fill it.
            ASSERT_TRUE(exists) << text << " node port " << nodePort;
            EXPECT_EQ(0u, place.engine);
            EXPECT_EQ(was, place.enginePort) << text << " node port " << nodePort;
            // The way back is compared with the flat reader's own answer, not with nodePort:
            // should several node ports lead to one engine port, the reverse lookup can name just
            // one of them.
            EXPECT_EQ(agw::nodePortOf(today, was), agw::nodePortAt(layout, 0, was)) << text;
        }
    }
}

// One file with an engine of each kind, read as a whole: the keys of each engine's sections, the
// peers, and then the node ports in both directions.
TEST(EngineSettings, AStationWithSeveralEnginesAndAnAxudpPartner) {
    std::vector<std::string> problems;
    // [ports] stands before the sections of the engines it names, so a name must resolve wherever
    // its section comes in the file. "2 = hf 1" gives an engine and its port; "1 = 2m" leaves the
    // port out, which means port 0.
    const agw::EngineLayout layout = read("[node]\ncallsigns = N0MBX\n"
                                          "[ports]\n1 = 2m\n2 = hf 1\n3 = inet\n4 = agw 2\n"
                                          "[engine 2m]\nkind = kiss-serial\ndevice = COM3\nbaud = 9600\n"
                                          "[kiss 2m]\ntxdelay = 300\n[link 2m]\nradio_baud = 1200\n"
                                          "[engine hf]\nkind = kiss-tcp\nhost = 127.0.0.1\n"
                                          "[kiss hf]\ntxdelay = 500\n[link hf]\nradio_baud = 300\nwindow = 2\n"
                                          "[engine inet]\nkind = axudp\nlisten = 10093\n[link inet]\nt1 = 2000\n"
                                          "[peers inet]\nN0GAT = gw.example.net:10093\nn0bbb-7 = 192.0.2.7:93\n"
                                          "default = 192.0.2.8:10093\n"
                                          "[engine agw]\nport = 8002\n",
                                          problems);
    EXPECT_EQ("", joined(problems));
    // The references below index 0 to 3, so a wrong count must end the test here.
    ASSERT_EQ(4u, layout.engines.size());
    const agw::EngineSettings &twoMetres = layout.engines[0], &hf = layout.engines[1], &inet = layout.engines[2],
                              &agwEngine = layout.engines[3];
    EXPECT_EQ("2m", twoMetres.name);
    EXPECT_EQ(agw::EngineKind::KissSerial, twoMetres.kind);
    EXPECT_EQ("COM3", twoMetres.serialDevice);
    EXPECT_EQ(300, twoMetres.kiss.txDelay);
    EXPECT_EQ(300, twoMetres.link.txDelay) << "each engine's air times from its own TNC";
    EXPECT_EQ(1200, twoMetres.link.baud);
    EXPECT_EQ(agw::EngineKind::KissTcp, hf.kind);
    // [engine hf] gives no port: 8001 is the default for kiss-tcp, while an engine of kind agw
    // defaults to 8000.
    EXPECT_EQ(8001, hf.port);
    EXPECT_EQ(500, hf.kiss.txDelay);
    EXPECT_EQ(300, hf.link.baud);
    EXPECT_EQ(2, hf.link.window);
    // The file sets a window for hf alone, so 2m must still have the value of a fresh
    // LinkSettings.
    EXPECT_EQ(ax25link::LinkSettings().window, twoMetres.link.window) << "no engine's keys reach another";
    EXPECT_EQ(agw::EngineKind::Axudp, inet.kind);
    EXPECT_EQ(10093, inet.axudp.listenPort);
    // "listen = 10093" holds just a port, which leaves the address empty.
    EXPECT_EQ("", inet.axudp.listenAddress);
    EXPECT_EQ(2000, inet.link.t1);
    // The file sets neither of these two for inet: an axudp engine's link gets full duplex and no
    // transmit delay from its kind.
    EXPECT_TRUE(inet.link.fullDuplex);
    EXPECT_EQ(0, inet.link.txDelay);
    // Peers keep the order of their lines. A callsign without an SSID stands for every SSID, one
    // with an SSID for itself alone, and "n0bbb-7" comes back in capitals.
    ASSERT_EQ(3u, inet.axudp.peers.size());
    EXPECT_EQ("N0GAT", inet.axudp.peers[0].name());
    EXPECT_TRUE(inet.axudp.peers[0].everySsid);
    EXPECT_EQ("gw.example.net", inet.axudp.peers[0].host);
    EXPECT_EQ(10093, inet.axudp.peers[0].port);
    EXPECT_EQ("N0BBB-7", inet.axudp.peers[1].name());
    EXPECT_FALSE(inet.axudp.peers[1].everySsid);
    EXPECT_TRUE(inet.axudp.peers[2].isDefault);
    EXPECT_EQ(agw::EngineKind::Agw, agwEngine.kind);
    EXPECT_EQ(8002, agwEngine.port);

    // The engine is an index into layout.engines, here in the order of the [engine NAME] sections.
    // "4 = agw 2" thus becomes engine 3, port 2.
    const struct {
        int nodePort;
        std::size_t engine;
        int enginePort;
    } places[] = {{1, 0, 0}, {2, 1, 1}, {3, 2, 0}, {4, 3, 2}};
    for (const auto& p : places) {
        agw::PortPlace place;
        ASSERT_TRUE(agw::placeOfNodePort(layout, p.nodePort, place)) << p.nodePort;
        EXPECT_EQ(p.engine, place.engine) << p.nodePort;
        EXPECT_EQ(p.enginePort, place.enginePort) << p.nodePort;
        EXPECT_EQ(p.nodePort, agw::nodePortAt(layout, p.engine, p.enginePort));
    }
    agw::PortPlace place;
    // Node port 5 has no line in [ports]. The opposite lookup, below, answers -1 for an engine
    // port that no line uses: hf is listed with port 1 only.
    EXPECT_FALSE(agw::placeOfNodePort(layout, 5, place)) << "only the listed node ports exist";
    EXPECT_EQ(-1, agw::nodePortAt(layout, 1, 0)) << "hf's port 0 is no node port";
}

// An [engine] section without a name can stand beside named ones. A bare number in [ports] means a
// port of that engine, while a name in front of the number picks another.
TEST(EngineSettings, TheUnnamedEngineBesideNamedOnes) {
    std::vector<std::string> problems;
    // The unnamed section comes second in the text and gets index 1, although [ports] mentions it
    // first: the sections set the order, not the node ports.
    agw::EngineLayout layout = read("[engine hf]\nkind = kiss-tcp\n[engine]\nport = 8005\n[ports]\n1 = 0\n2 = hf 3\n",
                                    problems);
    EXPECT_EQ("", joined(problems));
    ASSERT_EQ(2u, layout.engines.size());
    EXPECT_EQ("", layout.engines[1].name);
    EXPECT_EQ(8005, layout.engines[1].port);
    EXPECT_EQ(2, agw::nodePortAt(layout, 0, 3));
    EXPECT_EQ(1, agw::nodePortAt(layout, 1, 0));

    // A bare port number with no [engine] section: the engine of the defaults, as today.
    problems.clear();
    // Here "1 = 0" refers to an unnamed engine that has no section. The reader adds one with the
    // default kind and port, behind hf, so it is again at index 1.
    layout = read("[engine hf]\nkind = kiss-tcp\n[ports]\n1 = 0\n2 = hf\n", problems);
    EXPECT_EQ("", joined(problems));
    ASSERT_EQ(2u, layout.engines.size());
    EXPECT_EQ(agw::EngineKind::Agw, layout.engines[1].kind);
    EXPECT_EQ(8000, layout.engines[1].port);
}

// Each text has one mistake, and the exact number of problems is checked along with the wording,
// so a mistake that sets off further complaints fails too.
TEST(EngineSettings, WrongLinesAreNamedWithTheirEngine) {
    const struct {
        const char* text;
        const char* named; // in the first problem
        std::size_t problems = 1;
    } cases[] = {
        {"[engine x]\nkind = radio\n[ports]\n1 = x\n", "line 2: [engine x] kind = radio: not a kind"},
        {"[engine x]\nkind = kiss-tcp\nport = 0\n[ports]\n1 = x\n", "line 3: [engine x] port = 0: not a TCP port"},
        {"[engine x]\nkind = kiss-serial\n[ports]\n1 = x\n", "[engine x] kind = kiss-serial needs device"},
        {"[engine x]\nkind = kiss-tcp\n[link x]\nwindow = 9\n[ports]\n1 = x\n", "line 4: [link x] window = 9"},
        {"[engine x]\nkind = agw\n[kiss x]\ntxdelay = 10\n[ports]\n1 = x\n", "[kiss x] txdelay: does not apply to kind agw"},
        {"[engine x]\nkind = agw\nlisten = 93\n[ports]\n1 = x\n", "[engine x] listen: for kind axudp only"},
        {"[engine x]\nkind = kiss-tcp\n[peers x]\nn0gat = h:1\n[ports]\n1 = x\n", "[peers x] n0gat: peers are for kind axudp only"},
        {"[engine i]\nkind = axudp\nlisten = 93\nhost = a\n[peers i]\nn0gat = h:1\n[ports]\n1 = i\n",
         "[engine i] host: does not apply to kind axudp"},
        {"[engine i]\nkind = axudp\n[peers i]\nn0gat = h:1\n[ports]\n1 = i\n", "[engine i] kind = axudp needs listen"},
        {"[engine i]\nkind = axudp\nlisten = 70000\n[peers i]\nn0gat = h:1\n[ports]\n1 = i\n", "[engine i] listen = 70000", 2}, // and so none
        {"[engine i]\nkind = axudp\nlisten = 93\n[ports]\n1 = i\n", "[peers i] names no peer"},
        {"[engine i]\nkind = axudp\nlisten = 93\n[peers i]\nn0gat = h\ndefault = h:1\n[ports]\n1 = i\n",
         "[peers i] n0gat = h: not HOST:PORT"},
        {"[engine i]\nkind = axudp\nlisten = 93\n[peers i]\nn0gat = :93\ndefault = h:1\n[ports]\n1 = i\n", "not HOST:PORT"},
        {"[engine i]\nkind = axudp\nlisten = 93\n[peers i]\nbad/call = h:1\ndefault = h:1\n[ports]\n1 = i\n",
         "[peers i] bad/call: not a callsign or default"},
        {"[engine i]\nkind = axudp\nlisten = 93\n[peers i]\nn0gat = h:1\nN0GAT = g:2\n[ports]\n1 = i\n",
         "line 6: [peers i] n0gat: named again"},
        {"[engine x]\nkind = agw\n[ports]\n1 = x\n2 = nowhere\n", "[ports] 2 = nowhere: no engine is named nowhere"},
        {"[engine x]\nkind = kiss-tcp\n[ports]\n1 = x\n2 = x 16\n", "(kiss-tcp) has ports 0 to 15; node port left out"},
        {"[engine i]\nkind = axudp\nlisten = 93\n[peers i]\ndefault = h:1\n[ports]\n1 = i\n2 = i 1\n", "has ports 0 to 0"},
        {"[engine x]\nkind = agw\n[ports]\n1 = x\n2 = x 0 0\n", "[ports] 2 = x 0 0: not ENGINE [PORT]"},
        {"[engine x]\nkind = agw\n[ports]\n1 = x\n1 = x 2\n", "line 5: [ports] 1: node port given again"},
        {"[engine x]\nkind = agw\n[engine y]\nkind = agw\n[ports]\n1 = x\n", "[engine y] serves no node port"},
        {"[engine a.b]\nkind = agw\n[ports]\n1 = 0\n", "line 2: [engine a.b]: an engine's name is"},
        {"[link 144]\nwindow = 2\n[ports]\n1 = 0\n", "line 2: [link 144]: an engine's name is"},
        {"[engine x]\nkind = agw\n", "[ports] puts no node port on an engine", 2}, // and x serves none
    };
    for (const auto& c : cases) {
        std::vector<std::string> problems;
        read(c.text, problems);
        // The count is asserted before problems[0] is read, which would be out of range for an
        // empty vector. A wrong count ends the whole test, so the rows after it are not tried.
        ASSERT_EQ(c.problems, problems.size()) << c.text << joined(problems);
        EXPECT_NE(std::string::npos, problems[0].find(c.named)) << problems[0];
    }
}

// The library reads [node] and [log] with readNodeSettings and the rest with the layout: a
// station's file gives no problem, and each wrong line is reported once, by the reader it is for.
TEST(EngineSettings, TheLibraryReportsEachWrongLineOnce) {
    // The [callsigns] lines cover two calls separated by a space, one of them in small letters,
    // and a port with nothing after the equals sign.
    const std::string station = "[node]\ncallsigns = N0MBX, N0MBX-1\n[callsigns]\n2 = N0MBX-7 n0mbx-8\n3 =\n"
                                "[ports]\n1 = 2m\n2 = hf 1\n3 = agw\n"
                                "[engine 2m]\nkind = kiss-serial\ndevice = COM3\n[kiss 2m]\ntxdelay = 300\n"
                                "[engine hf]\nkind = kiss-tcp\n[link hf]\nradio_baud = 300\n[engine agw]\nport = 8002\n";
    std::vector<std::string> problems;
    // Read on its own, readNodeSettings must pass over the sections of named engines in silence.
    // If it complained about them, the library would report lines that are right.
    const agw::NodeSettings alone = agw::readNodeSettings(kiv::parseSettings(station), problems);
    EXPECT_EQ("", joined(problems)) << "the named engines' sections and [ports] are the layout's";
    // "3 =" is kept as an entry with an empty list, which differs from port 1, which has no entry
    // at all.
    EXPECT_EQ(alone.portCallsigns,
              (std::map<int, std::vector<std::string>>{{2, {"N0MBX-7", "N0MBX-8"}}, {3, {}}}));

    agw::NodeSettings settings;
    agw::EngineLayout layout;
    agw::readLibrarySettings(kiv::parseSettings(station), settings, layout, problems);
    EXPECT_EQ("", joined(problems));
    EXPECT_EQ(3u, layout.engines.size());
    EXPECT_EQ(settings.callsigns, (std::vector<std::string>{"N0MBX", "N0MBX-1"}));

    problems.clear();
    // The added text opens sections the station already has, and holds five wrong lines: a port
    // out of range, a bare port number no engine has, a node port that is no number, a bad
    // callsign and a stream count of 0.
    agw::readLibrarySettings(kiv::parseSettings(station + "[engine hf]\nport = 99999\n[ports]\n4 = 300\n"
                                                          "[callsigns]\nx = N0MBX\n4 = BAD/CALL\n[node]\nstreams = 0\n"),
                             settings, layout, problems);
    const struct {
        const char* part;
    } wanted[] = {{"[engine hf] port"}, {"[ports] 4 = 300"}, {"[callsigns] x"}, {"BAD/CALL"}, {"[node] streams"}};
    for (const auto& w : wanted) {
        std::size_t n = 0;
        // The comparison adds 0 or 1, so n is the number of problems that mention the part. A line
        // reported by both readers would give 2.
        for (const std::string& p : problems) n += p.find(w.part) != std::string::npos;
        EXPECT_EQ(1u, n) << w.part << "\n" << joined(problems);
    }
    // The parts above would not show a complaint about something else; the total does.
    EXPECT_EQ(5u, problems.size()) << joined(problems);
}

// What operators copy: both example files read without a problem, the station's as laid out.
TEST(EngineSettings, TheShippedExampleFilesRead) {
    // The files are read from the source tree, whose path the build has to supply as
    // KIV_SOURCE_TREE.
    for (const char* name : {"zel32.ini.example", "zel32-station.ini.example"}) {
        kiv::Settings file;
        ASSERT_TRUE(kiv::readSettingsFile(std::string(KIV_SOURCE_TREE) + "/agwnode/" + name, file)) << name;
        agw::NodeSettings settings;
        agw::EngineLayout layout;
        std::vector<std::string> problems;
        agw::readLibrarySettings(file, settings, layout, problems);
        EXPECT_EQ("", joined(problems)) << name;
        // The plain example is checked just for numbering its ports without engine names; the
        // checks after this block are for the station's file.
        if (std::string(name) == "zel32.ini.example") {
            EXPECT_TRUE(layout.portsByNumber);
            continue;
        }
        ASSERT_EQ(3u, layout.engines.size());
        EXPECT_EQ(agw::EngineKind::KissSerial, layout.engines[0].kind);
        EXPECT_EQ(agw::EngineKind::KissTcp, layout.engines[1].kind);
        EXPECT_EQ(agw::EngineKind::Axudp, layout.engines[2].kind);
        EXPECT_EQ(2u, layout.engines[2].axudp.peers.size());
        agw::PortPlace place;
        ASSERT_TRUE(agw::placeOfNodePort(layout, 3, place));
        EXPECT_EQ(1u, place.engine);
        // The whole map is compared, so a further [callsigns] line in the station example needs a
        // change here as well.
        EXPECT_EQ(settings.portCallsigns, (std::map<int, std::vector<std::string>>{{3, {"N0CALL-8"}}}));
    }
}

} // namespace
