/*
 * Words the driver's results and the port's state for the operator, as text only. driverFamilyOf()
 * reads the family from the version text, and the other functions depend on it: resultLabel()
 * hands a command to the telnet or node wording by its first letter, and openLine() picks the
 * settings to show. The same number can mean different things for the two drivers, so a wrong
 * family would give a wrong explanation.
 */
#include "tools/console/operator_messages.h"

#include "tools/console/text_util.h"

namespace kivconsole {

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Raises a to z by hand, so the locale plays no part. An empty text gives 0, which matches no
// command letter and ends in the "not a command" label.
char commandLetter(const std::string& text) {
    if (text.empty()) return 0;
    char c = text[0];
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string labelled(int32_t result, const std::string& meaning) {
    return std::to_string(result) + " (" + meaning + ")";
}

std::string telnetCommand(char letter, int32_t result) {
    switch (letter) {
    case 'C':
        return result == 1 ? labelled(1, "connecting; the link's outcome follows as an event")
                           : labelled(result, "refused: c CH CALL HOST [TCPPORT] on a channel from 1, to a "
                                              "host that can be reached");
    case 'D':
        return result == 1 ? labelled(1, "disconnected") : labelled(result, "refused: no such channel");
    default:
        return labelled(result, "not a command of the telnet driver, which knows C and D");
    }
}

std::string nodeCommand(char letter, int32_t channel, int32_t channelCount, int32_t result) {
    switch (letter) {
    case 'C':
        return result == 1 ? labelled(1, "the node is asked to connect")
                           : labelled(result, "refused: channels from 1 only");
    case 'D':
        return result == 1 ? labelled(1, "the node is asked to disconnect")
                           : labelled(result, "refused: the channel is not connected");
    case 'I':
        // The node driver answers 0 to I by its rule, and the callsign is set all the same.
        if (result == 0 && channel >= 0 && channel <= channelCount)
            return labelled(0, "callsign set for the next link; the node driver answers 0 to I");
        // A 0 that gets here belongs to a channel out of range; any other number is one the
        // console has no meaning for.
        return labelled(result, result == 0 ? "refused: no such channel" : "unexpected answer");
    default:
        return labelled(result, "not a command of the node driver, which knows C, D and I");
    }
}

} // namespace

// A text with neither phrase gives Unknown, and results are then shown without a driver's
// explanation.
DriverFamily driverFamilyOf(const std::string& versionText) {
    if (contains(versionText, "driver for TELNET")) return DriverFamily::Telnet;
    if (contains(versionText, "driver for ZEL32")) return DriverFamily::Node;
    return DriverFamily::Unknown;
}

std::string resultLabel(DriverFamily family, WriteKind kind, const std::string& text, int32_t channel,
                        int32_t channelCount, int32_t result) {
    // Data and unknown drivers are settled here: 1 stays "1", 0 becomes "0 (refused)" and other
    // numbers stand alone. Below this line the family is Telnet or Node, so "not telnet" means the
    // node driver.
    if (family == DriverFamily::Unknown || kind == WriteKind::Data)
        return result == 1 ? "1" : result == 0 ? "0 (refused)" : std::to_string(result);
    bool telnet = family == DriverFamily::Telnet;
    switch (kind) {
    case WriteKind::Command:
        return telnet ? telnetCommand(commandLetter(text), result)
                      : nodeCommand(commandLetter(text), channel, channelCount, result);
    case WriteKind::Unproto:
        if (telnet) return labelled(result, "ignored: the telnet driver sends no UI frames");
        return result == 1 ? labelled(1, "handed to the node") : labelled(result, "refused");
    case WriteKind::Parameter:
        if (telnet) return labelled(result, "the telnet driver takes no parameters");
        return result == 1 ? labelled(1, "set") : labelled(result, "refused: the node driver knows A MASK and M 0|1");
    case WriteKind::Data:
        break;
    }
    return std::to_string(result);
}

std::string openFailureText(const ConsoleOptions& options, int32_t result, const std::string& boxes) {
    std::string detail = escapeText(boxes);
    // Both phrases must be there, so another failed bind, or the same error from another call,
    // falls through to the general text. The driver's own words follow in brackets either way.
    if (contains(boxes, "bind con_sock") && contains(boxes, "Address already in use"))
        return "TCP port " + std::to_string(options.tcpPort) + " is in use; choose another with --tcp-port (" + detail +
               ")";
    std::string text = "the driver did not open port " + std::to_string(options.hostPort) + " (OpenKivDriver -> " +
                       std::to_string(result) + ")";
    if (!boxes.empty()) text += ": " + detail;
    return text;
}

// The two checks are independent, so both warnings can appear at one start.
std::vector<std::string> startupWarnings(const ConsoleOptions& options, std::size_t userCount) {
    std::vector<std::string> lines;
    if (userCount == 0)
        lines.push_back("warning: users file " + escapeText(options.usersFile) +
                        " holds no users: no caller can log in");
    if (options.channels == 0)
        lines.push_back("warning: --channels 0: the port has no channels: no caller is taken in and no link "
                        "can be made");
    return lines;
}

std::string openLine(const ConsoleOptions& options, DriverFamily family, const std::string& driverPath) {
    std::string line = "port " + std::to_string(options.hostPort) + " open: " + driverPath;
    // Each test excludes the other family instead of asking for its own, so an Unknown driver
    // shows both the TCP port and the node port.
    if (family != DriverFamily::Node) line += ", tcp port " + std::to_string(options.tcpPort);
    line += ", " + std::to_string(options.channels) + " channels, callsign " + options.callsign;
    if (family != DriverFamily::Telnet) line += ", node port " + std::to_string(options.nodePort);
    return line;
}

} // namespace kivconsole
