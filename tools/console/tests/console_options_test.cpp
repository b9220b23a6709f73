/*
 * Checks how arguments become options, and how those options become the node library's settings.
 * Argument lists go through parseOptions; for an engine or a TNC the result is passed on to the
 * functions that build the settings text, the folder name and the description. Expected texts are
 * written out in full, so a change in wording or line ends fails here.
 */
#include "tools/console/console_options.h"

#include <gtest/gtest.h>

#include "tools/console/node_engine_settings.h"

namespace kivconsole {
namespace {

// An empty list has to be accepted, with each value below supplied by the parser. A simDemoMs of 0
// can't be confused with a given value, since BadArgumentsGiveOneLine expects --sim-demo 0 to be
// refused.
TEST(ConsoleOptions, DefaultsWithoutArguments) {
    OptionsResult r = parseOptions({});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.driver, "ipgate.dll");
    EXPECT_EQ(r.options.hostPort, 1);
    EXPECT_EQ(r.options.tcpPort, 2323);
    EXPECT_EQ(r.options.channels, 4);
    EXPECT_EQ(r.options.callsign, "N0CALL");
    EXPECT_EQ(r.options.nodePort, 1);
    EXPECT_EQ(r.options.usersFile, "users.txt");
    EXPECT_TRUE(r.options.monitor);
    EXPECT_EQ(r.options.simDemoMs, 0);
    EXPECT_FALSE(r.options.help);
}

TEST(ConsoleOptions, EveryOptionInBothForms) {
    // Both forms are mixed in one list, so an option that consumed one argument too many or too
    // few would upset those after it. The callsign is given in lower case and expected in upper
    // case; the blank in "my users.txt" has to survive because it lies inside a single argument.
    OptionsResult r =
        parseOptions({"--driver", "zel.dll", "--host-port=7", "--tcp-port", "4000", "--channels=8", "--callsign",
                      "k1abc-1", "--node-port", "3", "--users=my users.txt", "--monitor", "0", "--sim-demo=500"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.driver, "zel.dll");
    EXPECT_EQ(r.options.hostPort, 7);
    EXPECT_EQ(r.options.tcpPort, 4000);
    EXPECT_EQ(r.options.channels, 8);
    EXPECT_EQ(r.options.callsign, "K1ABC-1");
    EXPECT_EQ(r.options.nodePort, 3);
    EXPECT_EQ(r.options.usersFile, "my users.txt");
    EXPECT_FALSE(r.options.monitor);
    EXPECT_EQ(r.options.simDemoMs, 500);
    EXPECT_TRUE(parseOptions({"--help"}).options.help);
}

TEST(ConsoleOptions, BadArgumentsGiveOneLine) {
    // Several numbers lie just past a limit, such as 65536 for a TCP port, so a bound that is off
    // by one shows up. The lists that end in --callsign=K1ABC supply a usable call, so that their
    // refusal has to come from the clash of options or the baud rate and not from a missing
    // callsign.
    const std::vector<std::vector<std::string>> cases = {
        {"--frobnicate"},
        {"extra-word"},
        {"--tcp-port"},
        {"--tcp-port", "0"},
        {"--tcp-port", "65536"},
        {"--tcp-port", "23x"},
        {"--channels", "-1"},
        {"--channels", "251"},
        {"--host-port", "32768"},
        {"--node-port", "128"},
        {"--callsign", "TOOLONGCALL"},
        {"--callsign", "K1 ABC"},
        {"--callsign="},
        {"--monitor", "yes"},
        {"--driver="},
        {"--users", ""},
        {"--sim-demo", "99"},
        {"--sim-demo", "0"},
        {"--agw", "8000"},
        {"--agw", ":8000"},
        {"--agw", "host:0"},
        {"--agw", "a b:8000"},
        {"--agw-folder="},
        {"--agw=h:1", "--sim-demo=500"},
        {"--kiss", "COM0"},
        {"--kiss", "COM257"},
        {"--kiss", "COMX"},
        {"--kiss", "8001"},
        {"--agw=h:1", "--kiss=h:2", "--callsign=K1ABC"},
        {"--agw=h:1", "--kiss-folder=x", "--callsign=K1ABC"},
        {"--kiss-folder=x"},
        {"--kiss=h:2", "--kiss-baud=19200", "--callsign=K1ABC"},
        {"--kiss=COM3", "--kiss-baud=299", "--callsign=K1ABC"},
    };
    // EXPECT rather than ASSERT lets the remaining lists run after a failure; args[0] tells which
    // one failed.
    for (const auto& args : cases) {
        OptionsResult r = parseOptions(args);
        EXPECT_FALSE(r.ok) << args[0];
        EXPECT_FALSE(r.error.empty()) << args[0];
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
    EXPECT_EQ(parseOptions({"--frobnicate"}).error,
              "unknown option --frobnicate (kivconsole --help lists the options)");
}

TEST(ConsoleOptions, AnEngineOrTncRunsZelOverTheNodeLibraryWithSettingsOfItsOwn) {
    // Spelled out instead of taken from the code under test, so that a changed mark is noticed:
    // files already written would no longer be recognised by it.
    const std::string mark = "; Written by kivconsole each time it starts; delete this line to keep your own changes.\r\n";
    // The first CR LF ends the last engine line and the second makes the blank line before [node].
    // The call is in upper case although the arguments below give n0aaa.
    const std::string tail = "\r\n\r\n[node]\r\ncallsigns = N0AAA\r\n\r\n[log]\r\nfile = zel32.log\r\n";
    struct Case {
        std::vector<std::string> args;
        NodeEngine engine;
        const char* folder;
        const char* engineLines;
        const char* described;
    };
    // The serial cases also cover com7 becoming COM7, the 9600 baud used when no rate is given,
    // and --kiss-baud standing before the --kiss it belongs to.
    const Case cases[] = {
        {{"--agw", "127.0.0.1:18100"}, NodeEngine::Agw, "agw-18100", "host = 127.0.0.1\r\nport = 18100",
         "AGW engine 127.0.0.1:18100"},
        {{"--kiss", "tnc.local:8001"}, NodeEngine::KissTcp, "kiss-8001",
         "kind = kiss-tcp\r\nhost = tnc.local\r\nport = 8001", "KISS TNC tnc.local:8001"},
        {{"--kiss=com7"}, NodeEngine::KissSerial, "kiss-COM7", "kind = kiss-serial\r\ndevice = COM7\r\nbaud = 9600",
         "KISS TNC on COM7 at 9600 baud"},
        {{"--kiss-baud", "57600", "--kiss", "COM12"}, NodeEngine::KissSerial, "kiss-COM12",
         "kind = kiss-serial\r\ndevice = COM12\r\nbaud = 57600", "KISS TNC on COM12 at 57600 baud"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Added to every case because an engine or TNC without the operator's own call is refused.
        args.insert(args.end(), {"--callsign", "n0aaa"});
        OptionsResult r = parseOptions(args);
        ASSERT_TRUE(r.ok) << r.error;
        // No case names a driver, so the engine option alone has to replace the default
        // ipgate.dll.
        EXPECT_EQ(r.options.driver, "zel.dll");
        EXPECT_EQ(r.options.engine, c.engine);
        EXPECT_EQ(defaultNodeFolderName(r.options), c.folder);
        EXPECT_EQ(nodeSettingsText(r.options), mark + "[engine]\r\n" + c.engineLines + tail);
        // Written text has to be recognised again, or the console would take its own file for the
        // operator's at the next start.
        EXPECT_TRUE(isConsolesSettings(nodeSettingsText(r.options)));
        EXPECT_EQ(engineDescription(r.options), c.described);
    }
    // A driver and a folder given by hand must win over the ones the engine option would choose.
    OptionsResult r =
        parseOptions({"--driver=my\\zel.dll", "--agw=tnc.local:8000", "--agw-folder", "C:\\agw", "--callsign=K1ABC"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.driver, "my\\zel.dll");
    EXPECT_EQ(r.options.engineHost, "tnc.local");
    EXPECT_EQ(r.options.engineFolder, "C:\\agw");
    EXPECT_EQ(parseOptions({}).options.engine, NodeEngine::None);
    EXPECT_EQ(parseOptions({"--kiss=h:1", "--kiss-folder=x"}).error,
              "option --kiss needs --callsign with your own call: the TNC's station goes on air with it");
}

// A zel32.ini the console did not write is the operator's; the log it names is the one to follow.
TEST(NodeEngineSettings, TheOperatorsOwnFileIsToldApartAndItsLogFound) {
    EXPECT_TRUE(isConsolesSettings("; Written by kivconsole --agw each time it starts.\r\n[engine]\r\n"));
    // The mark counts only at the start of the text; here it stands on the third line.
    EXPECT_FALSE(isConsolesSettings("[engine]\r\nkind = kiss-tcp\r\n; Written by kivconsole\r\n"));
    EXPECT_FALSE(isConsolesSettings(""));
    EXPECT_EQ(nodeLogFileName(""), "zel32.log");
    EXPECT_EQ(nodeLogFileName("[log]\nfile = mine.log\n"), "mine.log");
    // A file key outside [log] is ignored, and a [log] section without one keeps the default name.
    EXPECT_EQ(nodeLogFileName("[engine]\nfile = not.log\n[log]\nmax_kib = 64\n"), "zel32.log");
    // Section and key match in any case; the empty value must come back as empty and not as
    // zel32.log.
    EXPECT_EQ(nodeLogFileName("[LOG]\r\nFILE =\r\n"), "");
}

// Nobody goes on air as N0CALL: over an engine the operator names the station's own call.
TEST(ConsoleOptions, AgwEngineNeedsTheOperatorsOwnCallsign) {
    // The call is missing, given as the default, or given as the default in lower case with a
    // suffix; all three must end in the same error.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--agw", "127.0.0.1:8000"},
                                               {"--agw", "127.0.0.1:8000", "--callsign", "N0CALL"},
                                               {"--callsign=n0call-7", "--agw=127.0.0.1:8000"}}) {
        OptionsResult r = parseOptions(args);
        EXPECT_FALSE(r.ok) << args.back();
        EXPECT_EQ(r.error,
                  "option --agw needs --callsign with your own call: the engine's station goes on air with it");
    }
    // One letter more makes it another call, so a bare prefix comparison with N0CALL would fail
    // here.
    EXPECT_TRUE(parseOptions({"--agw", "127.0.0.1:8000", "--callsign", "N0CALLS"}).ok);
    EXPECT_TRUE(parseOptions({"--callsign", "N0CALL"}).ok); // the telnet driver sends no call on air
}

} // namespace
} // namespace kivconsole
