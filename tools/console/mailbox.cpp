/*
 * Turns the driver's events into the writes that answer them, without sending anything itself.
 * Connection reports open and erase records in channels_, and data events are cut into lines
 * there, each line going through answerLine(), which builds the echo, the station list or the
 * goodbye. A channel whose record is missing, not connected or the operator's gets no answer to
 * its data, so the connection report has to arrive before the caller's first bytes.
 */
#include "tools/console/mailbox.h"

#include "tools/console/text_util.h"

namespace kivconsole {

namespace {

const std::size_t kMaxWrite = 256;
const std::size_t kMaxLine = 256; // a line without CR is taken as whole at this length

// Cuts the text into pieces of at most 256 bytes, kept in order: 600 bytes become writes of 256,
// 256 and 88. An empty text adds no write.
void addData(std::vector<MailboxWrite>* out, int32_t channel, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); i += kMaxWrite) {
        MailboxWrite w;
        w.kind = MailboxWrite::Data;
        w.channel = channel;
        w.bytes = text.substr(i, kMaxWrite);
        out->push_back(w);
    }
}

struct ReportForm {
    const char* words;
    ReportKind kind;
};
// The blank that ends each form belongs to the match, so what follows it is the callsign alone.
const ReportForm kReports[] = {{"CONNECTED to ", ReportKind::Connected},
                               {"READONLY to ", ReportKind::ReadOnly},
                               {"DISCONNECTED fm ", ReportKind::Disconnected},
                               {"LINK FAILURE with ", ReportKind::LinkFailure}};

} // namespace

// Reads "(3) CONNECTED to K1ABC" as Connected and K1ABC. The number is checked for its form but
// not returned, since callers have the channel from the event. On false both outputs stay
// untouched.
bool parseConnectionReport(const std::string& text, ReportKind* kind, std::string* callsign) {
    if (text.size() < 3 || text[0] != '(') return false;
    std::size_t i = 1;
    if (i < text.size() && text[i] == '-') ++i;
    std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits || i + 1 >= text.size() || text[i] != ')' || text[i + 1] != ' ') return false;
    std::string rest = text.substr(i + 2);
    for (const ReportForm& form : kReports) {
        std::string words = form.words;
        if (rest.compare(0, words.size(), words) == 0) {
            *kind = form.kind;
            *callsign = rest.substr(words.size());
            return true;
        }
    }
    return false;
}

Mailbox::Mailbox(std::string ownCallsign) : ownCallsign_(std::move(ownCallsign)) {}

std::string Mailbox::prompt() const { return ownCallsign_ + "> "; }

std::string Mailbox::whoText() const {
    std::string text = "Connected:";
    bool any = false;
    for (const auto& entry : channels_) {
        if (!entry.second.connected) continue;
        text += (any ? ", " : " ") + std::to_string(entry.first) + " " + entry.second.callsign;
        any = true;
    }
    if (!any) text += " nobody";
    return text + "\r";
}

std::vector<MailboxWrite> Mailbox::onCommandEvent(int32_t channel, const std::string& text) {
    std::vector<MailboxWrite> out;
    ReportKind kind;
    std::string call;
    if (channel < 1 || !parseConnectionReport(text, &kind, &call)) return out;
    Channel& ch = channels_[channel];
    switch (kind) {
    case ReportKind::Connected:
    case ReportKind::ReadOnly: {
        bool operatorLink = ch.operatorLink;
        // A fresh record drops the half line and the leaving mark of an earlier session. Only the
        // operator's mark is carried over, because operatorLink() sets it before the link's report
        // comes.
        ch = Channel();
        ch.connected = true;
        ch.callsign = call;
        ch.readOnly = kind == ReportKind::ReadOnly;
        ch.operatorLink = operatorLink;
        if (operatorLink) break;
        std::string hello = "Hello " + call + ", welcome to " + ownCallsign_ + ", the driver console's mailbox.\r";
        if (ch.readOnly) hello += "You are logged in read-only.\r";
        hello += "Type a line and it comes back; who lists the stations here; bye ends the session.\r";
        addData(&out, channel, hello + prompt());
        break;
    }
    case ReportKind::Disconnected:
    case ReportKind::LinkFailure:
        // This drops the operator's mark too, so the next caller on this channel is greeted as
        // usual.
        channels_.erase(channel);
        break;
    }
    return out;
}

std::vector<MailboxWrite> Mailbox::onDataEvent(int32_t channel, const std::string& bytes) {
    std::vector<MailboxWrite> out;
    auto it = channels_.find(channel);
    if (it == channels_.end() || !it->second.connected || it->second.operatorLink) return out;
    Channel& ch = it->second;
    for (char c : bytes) {
        // Whatever follows bye, in this event or a later one, is dropped until a new connection
        // report resets the record.
        if (ch.leaving) break;
        if (c == '\n') continue; // lines end in CR; an LF after it adds nothing
        // With 255 bytes held, the next one completes a line of 256 and is answered at once. A CR
        // right after it then ends an empty line, which brings just another prompt.
        if (c == '\r' || ch.partial.size() + 1 >= kMaxLine) {
            if (c != '\r') ch.partial += c;
            std::string line = ch.partial;
            ch.partial.clear();
            std::vector<MailboxWrite> answer = answerLine(channel, ch, line);
            out.insert(out.end(), answer.begin(), answer.end());
        } else {
            ch.partial += c;
        }
    }
    return out;
}

std::vector<MailboxWrite> Mailbox::answerLine(int32_t channel, Channel& ch, const std::string& line) {
    std::vector<MailboxWrite> out;
    std::string word = toUpper(trim(line));
    if (word == "BYE" || word == "B" || word == "Q" || word == "QUIT") {
        ch.leaving = true;
        addData(&out, channel, "73 " + ch.callsign + ", goodbye.\r");
        MailboxWrite d;
        d.kind = MailboxWrite::Command;
        d.channel = channel;
        d.bytes = "D";
        out.push_back(d);
        return out;
    }
    if (word == "WHO") {
        addData(&out, channel, whoText() + prompt());
        return out;
    }
    if (word.empty()) {
        addData(&out, channel, prompt());
        return out;
    }
    // The line goes back as typed, not trimmed. With the prefix and prompt a full line exceeds 256
    // bytes, and addData() splits it.
    addData(&out, channel, "echo: " + line + "\r" + prompt());
    return out;
}

void Mailbox::operatorLink(int32_t channel) {
    Channel& ch = channels_[channel];
    if (!ch.connected) ch.operatorLink = true; // a caller's session stays the mailbox's
}

void Mailbox::reset() { channels_.clear(); }

std::vector<Mailbox::Session> Mailbox::sessions() const {
    std::vector<Session> list;
    for (const auto& entry : channels_)
        if (entry.second.connected)
            list.push_back({entry.first, entry.second.callsign, entry.second.readOnly, entry.second.operatorLink});
    return list;
}

} // namespace kivconsole
