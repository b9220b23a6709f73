// The console's tiny mailbox, which serves the callers that log in:
//   - on "(n) CONNECTED to CALL" or "(n) READONLY to CALL" it greets CALL and shows a prompt;
//   - each line the caller sends comes back after "echo: ", followed by the prompt;
//   - "who" lists the connected stations, "bye" (or "b", "q", "quit") says goodbye and ends
//     the session with the D command;
//   - "(n) DISCONNECTED fm ..." and "(n) LINK FAILURE with ..." end its record of channel n.
// Channels on which the operator started a link (the c command) are the operator's: the
// mailbox lists them but does not answer them.
//
// It knows no operating system: it takes the driver's events and returns the writes to make.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kivconsole {

struct MailboxWrite {
    enum Kind { Data, Command } kind = Data;
    int32_t channel = 0;
    std::string bytes; // Data: at most 256 bytes; Command: the command text
};

class Mailbox {
public:
    explicit Mailbox(std::string ownCallsign);

    std::vector<MailboxWrite> onCommandEvent(int32_t channel, const std::string& text);
    std::vector<MailboxWrite> onDataEvent(int32_t channel, const std::string& bytes);
    // The operator asked for a link on this channel: the mailbox leaves it alone.
    void operatorLink(int32_t channel);
    // The port closed: every session is gone.
    void reset();

    struct Session {
        int32_t channel;
        std::string callsign;
        bool readOnly;
        bool operatorLink;
    };
    std::vector<Session> sessions() const;

private:
    struct Channel {
        std::string callsign;
        bool connected = false;
        bool readOnly = false;
        bool operatorLink = false;
        bool leaving = false; // said bye; the D command is on its way
        std::string partial;  // bytes of a line not yet ended by CR
    };

    std::vector<MailboxWrite> answerLine(int32_t channel, Channel& ch, const std::string& line);
    std::string prompt() const;
    std::string whoText() const;

    std::string ownCallsign_;
    std::map<int32_t, Channel> channels_;
};

// The parts of a connection report "(n) WORDS CALL"; false when the text is none of them.
enum class ReportKind { Connected, ReadOnly, Disconnected, LinkFailure };
bool parseConnectionReport(const std::string& text, ReportKind* kind, std::string* callsign);

} // namespace kivconsole
