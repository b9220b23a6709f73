/*
 * Turns one typed line into an OperatorCommand and carries out nothing itself. The line is trimmed
 * and split into words; the first word, in either case, picks the branch, while free text is cut
 * from the line rather than rebuilt from the words, so its inner blanks survive. Each failure
 * comes back as an Invalid command with a one-line hint, and the length limits are checked here,
 * before a write is made.
 */
#include "tools/console/operator_command.h"

#include <vector>

#include "tools/console/text_util.h"

namespace kivconsole {

// The closing null pointer marks the end for whoever prints the list, as the header declares the
// array without a size.
const char* const kOperatorHelp[] = {
    "commands (words in either case):",
    "  send CH TEXT             send TEXT and CR as data on channel CH",
    "  c CH [ARGS]              connect command on channel CH (ipgate: c CH CALL HOST [TCPPORT])",
    "  d CH                     disconnect command on channel CH",
    "  i CH CALL                callsign command on channel CH (zel: the callsign announced by c)",
    "  cmd CH TEXT              any command text on channel CH",
    "  version                  the driver's version text",
    "  param A MASK | param M 0|1   driver parameter (zel: application mask, monitor switch)",
    "  ui SRC>DEST[,VIA...] TEXT    send TEXT and CR as a UI frame (zel)",
    "  who                      callers of the console's mailbox",
    "  close | open             close the port, open it again",
    "  quit                     close the port and leave (so does end of input)",
    "  help                     this list",
    nullptr};

namespace {

const std::size_t kMaxWrite = 256;   // a write carries at most 256 bytes
const std::size_t kMaxCallField = 9; // source and destination: 9 characters and a NUL
const std::size_t kMaxViaField = 81; // via: 81 characters and a NUL

OperatorCommand invalid(const std::string& hint) {
    OperatorCommand c;
    c.action = OperatorAction::Invalid;
    c.hint = hint;
    return c;
}

// The text after the first `skip` words of `line`, as typed (inner blanks kept).
std::string restAfterWords(const std::string& line, std::size_t skip) {
    // For "send 3 a  b" and two words to skip, the index stops at the a and the result is "a  b".
    // When no text follows, the index equals the line's length and the result is empty.
    std::size_t i = 0;
    for (std::size_t w = 0; w < skip; ++w) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return line.substr(i);
}

// Needs at least one word, because the hint quotes words[0]. The caller sets the lower bound: 1
// for data, 0 for commands. On false the hint is filled and the channel left as it was.
bool readChannel(const std::vector<std::string>& words, int32_t low, int32_t high, OperatorCommand* c,
                 std::string* hint) {
    long value = 0;
    if (words.size() < 2 || !parseInt(words[1], 0, 99999, &value)) {
        *hint = escapeText(words[0]) + " needs a channel number first (help lists the commands)";
        return false;
    }
    if (value < low || value > high) {
        *hint = "channel " + std::to_string(value) + " is not between " + std::to_string(low) + " and " +
                std::to_string(high);
        return false;
    }
    c->channel = static_cast<int32_t>(value);
    return true;
}

// Reads "ui K1ABC>BEACON,W1AA,W2BB hello" as source K1ABC, destination BEACON, via "W1AA W2BB" and
// text "hello" plus CR. Three words are required, so the text is never empty.
OperatorCommand parseUi(const std::string& line, const std::vector<std::string>& words) {
    const char* usage = "usage: ui SRC>DEST[,VIA...] TEXT";
    if (words.size() < 3) return invalid(usage);
    const std::string& path = words[1];
    std::size_t gt = path.find('>');
    if (gt == std::string::npos) return invalid(usage);
    OperatorCommand c;
    c.action = OperatorAction::SendUi;
    c.source = path.substr(0, gt);
    std::string rest = path.substr(gt + 1);
    std::size_t comma = rest.find(',');
    // Without a comma the position is npos, and substr then takes the whole rest as the
    // destination.
    c.destination = rest.substr(0, comma);
    // At each turn comma stands just before the next digipeater. Two commas in a row, or one at
    // the end, give an empty name and refuse the line.
    while (comma != std::string::npos) {
        std::size_t next = rest.find(',', comma + 1);
        std::string digi = rest.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        if (digi.empty()) return invalid("an empty digipeater in " + escapeText(path) + "; " + usage);
        if (!c.via.empty()) c.via += ' ';
        c.via += digi;
        comma = next;
    }
    if (c.source.empty() || c.destination.empty()) return invalid(usage);
    if (c.source.size() > kMaxCallField || c.destination.size() > kMaxCallField)
        return invalid("source and destination hold at most 9 characters");
    // The blanks put between the digipeaters count towards the 81.
    if (c.via.size() > kMaxViaField) return invalid("the digipeater list holds at most 81 characters");
    c.text = restAfterWords(line, 2) + "\r";
    if (c.text.size() > kMaxWrite) return invalid("the text is too long (at most 255 characters)");
    return c;
}

} // namespace

OperatorCommand parseOperatorLine(const std::string& rawLine, int32_t channelCount) {
    std::string line = trim(rawLine);
    std::vector<std::string> words = splitWords(line);
    // Past this point words[0] exists, which the code below relies on.
    if (words.empty()) return OperatorCommand{};
    std::string verb = toUpper(words[0]);
    OperatorCommand c;
    std::string hint;

    auto noArguments = [&](OperatorAction action) {
        if (words.size() > 1) return invalid(escapeText(words[0]) + " takes no arguments");
        OperatorCommand simple;
        simple.action = action;
        return simple;
    };

    if (verb == "HELP" || verb == "?") return noArguments(OperatorAction::Help);
    if (verb == "VERSION") return noArguments(OperatorAction::Version);
    if (verb == "WHO") return noArguments(OperatorAction::Who);
    if (verb == "CLOSE") return noArguments(OperatorAction::ClosePort);
    if (verb == "OPEN") return noArguments(OperatorAction::OpenPort);
    if (verb == "QUIT" || verb == "EXIT") return noArguments(OperatorAction::Quit);

    if (verb == "SEND") {
        if (!readChannel(words, 1, channelCount, &c, &hint)) return invalid(hint);
        c.action = OperatorAction::SendData;
        // The CR counts towards the limit, which leaves 255 characters for the text. "send 1"
        // alone is accepted and sends just the CR.
        c.text = restAfterWords(line, 2) + "\r";
        if (c.text.size() > kMaxWrite) return invalid("the line is too long (at most 255 characters)");
        return c;
    }
    if (verb == "C" || verb == "D" || verb == "I" || verb == "CMD") {
        // Channel 0 is allowed here, unlike for send.
        if (!readChannel(words, 0, channelCount, &c, &hint)) return invalid(hint);
        std::string args = restAfterWords(line, 2);
        c.action = OperatorAction::Command;
        if (verb == "CMD") {
            if (args.empty()) return invalid("usage: cmd CH TEXT");
            // Passed on as typed, since the text may be any command; the other three verbs put
            // their own capital letter in front.
            c.text = args;
        } else if (verb == "D") {
            if (!args.empty()) return invalid("usage: d CH");
            c.text = "D";
        } else if (verb == "I") {
            if (args.empty()) return invalid("usage: i CH CALL");
            c.text = "I " + args;
        } else {
            // "c 2 K1ABC host 23" becomes "C K1ABC host 23" on channel 2, and "c 2" alone becomes
            // a bare "C". The arguments are left for the driver to judge.
            c.text = args.empty() ? "C" : "C " + args;
        }
        if (c.text.size() > kMaxWrite) return invalid("the command is too long (at most 256 characters)");
        return c;
    }
    if (verb == "PARAM") {
        // Only the verb is skipped, because a parameter has no channel.
        std::string args = restAfterWords(line, 1);
        if (args.empty()) return invalid("usage: param A MASK | param M 0|1");
        c.action = OperatorAction::Parameter;
        c.text = args;
        if (c.text.size() > kMaxWrite) return invalid("the parameter text is too long");
        return c;
    }
    if (verb == "UI") return parseUi(line, words);
    return invalid("unknown command " + escapeText(words[0]) + " (help lists the commands)");
}

} // namespace kivconsole
