/*
 * Turns one typed line into a NodeCommand and carries nothing out itself. The linked-to phrase is
 * tried first, as it spans several words; other lines are split into upper-case words and the
 * first one selects the command. A bad line yields a fresh Error command, so no half-filled call
 * or digipeater list gets out.
 */
#include "agwnode/command_level.h"

#include "agwnode/callsign.h"
#include "framework/ascii_text.h"

namespace agw {

namespace {

// The words of a command line in upper case, separated by commas, white space or both.
std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> words = kiv::splitAsciiList(line);
    for (std::string& w : words)
        for (char& c : w) c = kiv::asciiUpper(c);
    return words;
}

// The limit of three digits separates ports from all-digit callsigns: in "C 123" the number is a
// port and the call is missing, while "C 1234" connects to 1234.
bool allDigits(const std::string& t) {
    if (t.empty() || t.size() > 3) return false;
    for (char c : t)
        if (!kiv::isAsciiDigit(c)) return false;
    return true;
}

NodeCommand error(const char* text) {
    NodeCommand c;
    c.kind = NodeCommand::Error;
    c.error = text;
    return c;
}

} // namespace

NodeCommand parseCommandLine(const std::string& line) {
    NodeCommand cmd;
    static const std::string linkedTo = "*** LINKED TO ";
    std::string upper;
    for (char c : line) upper += static_cast<char>(kiv::asciiUpper(c));
    // upper is as long as line, so the prefix length also fits line below; a shorter line simply
    // compares unequal.
    if (upper.compare(0, linkedTo.size(), linkedTo) == 0) {
        std::vector<std::string> t = tokens(line.substr(linkedTo.size()));
        if (t.size() != 1 || !normalCallsign(t[0], cmd.call)) return error(kTextBadCall);
        cmd.kind = NodeCommand::LinkedTo;
        return cmd;
    }
    std::vector<std::string> t = tokens(line);
    // A blank line stays Empty, which is not an error.
    if (t.empty()) return cmd;
    const std::string& verb = t[0];
    if (verb == "?" || verb == "H" || verb == "HELP") {
        cmd.kind = NodeCommand::Help;
    } else if (verb == "B" || verb == "BYE" || verb == "D" || verb == "DISC" || verb == "DISCONNECT") {
        cmd.kind = NodeCommand::Bye;
    } else if (verb == "C" || verb == "CONNECT") {
        std::size_t i = 1;
        if (i < t.size() && allDigits(t[i])) cmd.nodePort = kiv::readAsciiDecimal(t[i++].c_str()).value;
        if (i >= t.size() || !normalCallsign(t[i], cmd.call)) return error(kTextBadCall);
        ++i;
        if (i < t.size()) {
            // "C 2 AB1C V X1Y" gives port 2, call AB1C and one digipeater; without the V, the
            // extra word is refused.
            if (t[i] != "V" && t[i] != "VIA") return error(kTextBadCall);
            ++i;
            if (i == t.size()) return error(kTextBadCall);
            for (; i < t.size(); ++i) {
                std::string digi;
                if (!normalCallsign(t[i], digi)) return error(kTextBadCall);
                cmd.digis.push_back(digi);
            }
            if (cmd.digis.size() > kMaxDigipeaters) return error(kTextTooManyDigis);
        }
        cmd.kind = NodeCommand::Connect;
    } else {
        cmd.kind = NodeCommand::Unknown;
    }
    return cmd;
}

} // namespace agw
