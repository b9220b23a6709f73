/*
 * Checks the sentences the console shows the operator about the driver: what a write's result
 * means, why a port did not open, which settings deserve a warning, and the line for an opened
 * port. The driver family, read from its version text, steers the result labels and the open line,
 * because the same number or setting means different things to different drivers. Longer texts are
 * often checked by a fragment, so their other words may change freely.
 */
#include "tools/console/operator_messages.h"

#include <gtest/gtest.h>

namespace kivconsole {
namespace {

// The two sample texts differ in the driver's name after "for", and the cases below show that the
// version number does not decide the family.
const std::string kTelnetVersion = "v1.08 KIV driver for TELNET (Talmor/Dasko-May 13 2001)";
const std::string kNodeVersion = "v1.04 KIV driver for ZEL32 (Talmor-Jan  6 2001)";

TEST(OperatorMessages, TheVersionTextTellsTheDriver) {
    EXPECT_EQ(driverFamilyOf(kTelnetVersion), DriverFamily::Telnet);
    EXPECT_EQ(driverFamilyOf("v0.00 KIV driver for TELNET (x)"), DriverFamily::Telnet); // a renamed DLL
    EXPECT_EQ(driverFamilyOf(kNodeVersion), DriverFamily::Node);
    EXPECT_EQ(driverFamilyOf(""), DriverFamily::Unknown);
}

TEST(OperatorMessages, ResultsAreLabelledByWhatTheyMeanForTheCommand) {
    const DriverFamily T = DriverFamily::Telnet, N = DriverFamily::Node, U = DriverFamily::Unknown;
    struct Case {
        DriverFamily family;
        WriteKind kind;
        const char* text;
        int32_t channel, result;
        const char* expected; // a part of the label
        const char* absent;   // must not be in the label
    } cases[] = {
        {N, WriteKind::Command, "I K1ABC-1", 2, 0, "callsign set", "refused"},
        {N, WriteKind::Command, "i K1ABC", 0, 0, "callsign set", "refused"},
        {N, WriteKind::Command, "C", 1, 1, "asked to connect", "refused"},
        {N, WriteKind::Command, "D", 1, 0, "not connected", "set"},
        {N, WriteKind::Command, "X", 1, 0, "knows C, D and I", "set"},
        {N, WriteKind::Unproto, "", 0, 1, "handed to the node", "ignored"},
        {N, WriteKind::Parameter, "M 1", 0, 1, "set", "refused"},
        {N, WriteKind::Parameter, "Q 1", 0, 0, "refused", "set)"},
        {T, WriteKind::Unproto, "", 0, 1, "ignored", "handed"},
        {T, WriteKind::Command, "C K1ABC 127.0.0.1", 1, 1, "connecting", "refused"},
        {T, WriteKind::Command, "c K1ABC", 1, 0, "refused", "connecting"},
        {T, WriteKind::Command, "D", 1, 1, "disconnected", "refused"},
        {T, WriteKind::Command, "I K1ABC", 1, 0, "knows C and D", "callsign set"},
        {T, WriteKind::Parameter, "M 1", 0, 0, "takes no parameters", "set"},
        {U, WriteKind::Command, "I K1ABC", 1, 0, "refused", "set"},
        {T, WriteKind::Data, "", 1, 1, "1", "("},
    };
    for (const Case& c : cases) {
        std::string label = resultLabel(c.family, c.kind, c.text, c.channel, 4, c.result);
        // The label must begin with the number itself, so the operator sees the raw result
        // whatever the words after it say.
        EXPECT_EQ(label.compare(0, std::to_string(c.result).size(), std::to_string(c.result)), 0) << label;
        EXPECT_NE(label.find(c.expected), std::string::npos) << c.text << " -> " << label;
        // Looks for the opposite meaning. For the refused parameter only "set)" is barred, and for
        // data "(" is barred, so that label has no explanation in brackets.
        EXPECT_EQ(label.find(c.absent), std::string::npos) << c.text << " -> " << label;
    }
    // I on a channel the port does not have did not take effect.
    EXPECT_EQ(resultLabel(N, WriteKind::Command, "I K1ABC", 9, 4, 0).find("set"), std::string::npos);
}

TEST(OperatorMessages, APortInUseIsNamedWithTheDriversOwnText) {
    ConsoleOptions o;
    o.tcpPort = 4321;
    // Both failures return 0, so the driver's text alone separates a port in use from other
    // causes.
    std::string text = openFailureText(o, 0, "Socket: bind con_sock : Address already in use");
    EXPECT_EQ(text, "TCP port 4321 is in use; choose another with --tcp-port "
                    "(Socket: bind con_sock : Address already in use)");
    // Other failures keep the driver's answer and its text.
    EXPECT_EQ(openFailureText(o, 0, "Socket: listen con_sock : Network is down"),
              "the driver did not open port 1 (OpenKivDriver -> 0): Socket: listen con_sock : Network is down");
    // Without a driver text the colon goes too.
    EXPECT_EQ(openFailureText(o, 0, ""), "the driver did not open port 1 (OpenKivDriver -> 0)");
}

TEST(OperatorMessages, SettingsThatLetNobodyInAreWarnedAbout) {
    ConsoleOptions o;
    o.usersFile = "empty.txt";
    EXPECT_TRUE(startupWarnings(o, 2).empty());
    std::vector<std::string> w = startupWarnings(o, 0);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("empty.txt holds no users"), std::string::npos) << w[0];
    o.channels = 0;
    w = startupWarnings(o, 2);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("--channels 0"), std::string::npos) << w[0];
    // The two warnings are independent: no channels and no users give both.
    EXPECT_EQ(startupWarnings(o, 0).size(), 2u);
}

TEST(OperatorMessages, TheOpenLineNamesOnlyWhatTheDriverUses) {
    ConsoleOptions o;
    std::string telnet = openLine(o, DriverFamily::Telnet, "ipgate.dll");
    EXPECT_EQ(telnet, "port 1 open: ipgate.dll, tcp port 2323, 4 channels, callsign N0CALL");
    std::string node = openLine(o, DriverFamily::Node, "zel.dll");
    EXPECT_EQ(node, "port 1 open: zel.dll, 4 channels, callsign N0CALL, node port 1");
    // With an unknown family the TCP port is still shown, since it cannot be ruled out that it is
    // used.
    EXPECT_NE(openLine(o, DriverFamily::Unknown, "x.dll").find("tcp port 2323"), std::string::npos);
}

} // namespace
} // namespace kivconsole
