/*
 * Pins down what parseOptions() accepts, what it fills in and how it refuses, together with the
 * settings text and folder name derived from its result. Most tests pass a list of arguments and
 * compare the fields of the result; the refusals check for a false ok and a one-line error. Some
 * messages and the whole settings text are compared word for word, so a change of wording has to
 * be made here as well.
 */
#include "tools/console/console_options.h"

#include <gtest/gtest.h>

#include "tools/console/agw_settings.h"

namespace kivconsole {
namespace {

// These values are what a plain start uses, so a changed default shows up here first.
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
    // Mixes "--name value" and "--name=value" in one call. The callsign goes in as k1abc-1 and
    // must come out in capitals, and the blank in the users file name must survive.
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
    // Many numbers sit just outside a limit: 0 and 65536 for the TCP port, 251 channels, host port
    // 32768, node port 128. The rest cover missing or empty values, malformed ones, and --agw
    // together with --sim-demo. Note that --sim-demo refuses an explicit 0, though 0 is the
    // field's default.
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
    };
    for (const auto& args : cases) {
        OptionsResult r = parseOptions(args);
        // The first argument is printed on failure to tell which case broke.
        EXPECT_FALSE(r.ok) << args[0];
        EXPECT_FALSE(r.error.empty()) << args[0];
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
    EXPECT_EQ(parseOptions({"--frobnicate"}).error,
              "unknown option --frobnicate (kivconsole --help lists the options)");
}

TEST(ConsoleOptions, AgwEngineRunsZelOverTheAgwLibraryWithItsOwnSettings) {
    OptionsResult r = parseOptions({"--agw", "127.0.0.1:18100", "--callsign", "n0aaa"});
    ASSERT_TRUE(r.ok) << r.error;
    // Without --driver, --agw changes the default from ipgate.dll to zel.dll; the second half of
    // the test shows that a named driver is kept.
    EXPECT_EQ(r.options.driver, "zel.dll");
    EXPECT_EQ(r.options.agwHost, "127.0.0.1");
    EXPECT_EQ(r.options.agwPort, 18100);
    // The folder name is built from the engine's port, here 18100.
    EXPECT_EQ(defaultAgwFolderName(r.options), "agw-18100");
    // The comparison covers the CR LF line ends, the blank lines between the sections and the
    // callsign in capitals.
    EXPECT_EQ(agwSettingsText(r.options), "; Written by kivconsole --agw each time it starts.\r\n"
                                          "[engine]\r\nhost = 127.0.0.1\r\nport = 18100\r\n\r\n"
                                          "[node]\r\ncallsigns = N0AAA\r\n\r\n[log]\r\nfile = zel32.log\r\n");
    r = parseOptions({"--driver=my\\zel.dll", "--agw=tnc.local:8000", "--agw-folder", "C:\\agw", "--callsign=K1ABC"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.driver, "my\\zel.dll");
    EXPECT_EQ(r.options.agwHost, "tnc.local");
    EXPECT_EQ(r.options.agwFolder, "C:\\agw");
    EXPECT_TRUE(parseOptions({}).options.agwHost.empty());
}

// Nobody goes on air as N0CALL: over an engine the operator names the station's own call.
TEST(ConsoleOptions, AgwEngineNeedsTheOperatorsOwnCallsign) {
    // No callsign, the default typed out, and a lower-case form with -7 must all be refused. The
    // last case also puts the callsign before --agw, so the check cannot depend on the order of
    // options.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--agw", "127.0.0.1:8000"},
                                               {"--agw", "127.0.0.1:8000", "--callsign", "N0CALL"},
                                               {"--callsign=n0call-7", "--agw=127.0.0.1:8000"}}) {
        OptionsResult r = parseOptions(args);
        EXPECT_FALSE(r.ok) << args.back();
        EXPECT_EQ(r.error,
                  "option --agw needs --callsign with your own call: the engine's station goes on air with it");
    }
    // N0CALLS merely begins like the default and is a different call, so comparing just the first
    // six letters would wrongly refuse it.
    EXPECT_TRUE(parseOptions({"--agw", "127.0.0.1:8000", "--callsign", "N0CALLS"}).ok);
    EXPECT_TRUE(parseOptions({"--callsign", "N0CALL"}).ok); // the telnet driver sends no call on air
}

} // namespace
} // namespace kivconsole
