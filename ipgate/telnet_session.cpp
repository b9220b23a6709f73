#include "ipgate/telnet_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/ascii_text.h"
#include "framework/channel_reports.h"
#include "kivdrv.h"

namespace ipgate {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kBS = 0x08;
constexpr uint8_t kDEL = 0x7F;
constexpr int kLoginLineMax = kLineBytes - 1; // a login line holds 255 characters and its NUL
constexpr std::intptr_t kAnswerBadPassword = 6;

// --- Telnet commands ---

// Where a telnet command under way stands, kept across blocks (TelnetDialogue::telnetParse).
enum TelnetParse : uint8_t {
    ParseData = 0,
    ParseCommand,  // after IAC: the command byte
    ParseOption,   // after WILL, WONT, DO or DONT (telnetVerb): the option byte
    ParseSubneg,   // inside SB ... IAC SE
    ParseSubnegIac // inside a subnegotiation, after IAC
};
constexpr int kTaken = -1; // the byte belonged to a telnet command

bool takesPart(const TelnetDialogue& d) { return d.options != TelnetOptions::Off; }
bool negotiated(const TelnetDialogue& d) { return (d.telnet & kTelnetNegotiated) != 0; }

void sendCommand(SessionSink& sink, uint8_t verb, uint8_t option) {
    const uint8_t bytes[3] = {kIac, verb, option};
    sink.send(bytes, 3);
}

// The options of the driver's side that it takes; every other one is refused.
uint8_t ourOptionBit(uint8_t option) {
    return option == kOptionEcho ? kTelnetWillEcho : option == kOptionSga ? kTelnetWillSga : 0;
}

void willDo(TelnetDialogue& d, SessionSink& sink, uint8_t option) {
    const uint8_t bit = ourOptionBit(option);
    if (d.telnet & bit) return; // said already: a DO is its acknowledgement
    d.telnet |= bit;
    sendCommand(sink, kWill, option);
}

// The caller's first telnet command: the driver offers to echo and to suppress go-ahead, so the
// client neither echoes nor shows the password itself.
void callerNegotiates(TelnetDialogue& d, SessionSink& sink) {
    if (!takesPart(d) || negotiated(d)) return;
    d.telnet |= kTelnetNegotiated;
    willDo(d, sink, kOptionEcho);
    willDo(d, sink, kOptionSga);
}

// A reply only where the option's state changes, so the two sides never answer each other in
// a loop.
void answerOption(TelnetDialogue& d, uint8_t verb, uint8_t option, SessionSink& sink) {
    if (!takesPart(d)) return;
    const uint8_t bit = ourOptionBit(option);
    switch (verb) {
    case kDo:
        if (bit)
            willDo(d, sink, option);
        else
            sendCommand(sink, kWont, option);
        break;
    case kDont:
        if (d.telnet & bit) {
            d.telnet = static_cast<uint8_t>(d.telnet & ~bit);
            sendCommand(sink, kWont, option);
        }
        break;
    case kWill:
        sendCommand(sink, kDont, option); // the caller's side may take no option
        break;
    default: // WONT: the caller's side takes none anyway
        break;
    }
}

// One byte through the telnet command parser: the data byte it stands for (IAC IAC is one
// 0xFF), or kTaken. Commands are answered unless the port's setting is Off.
int telnetByte(TelnetDialogue& d, uint8_t b, SessionSink& sink) {
    switch (d.telnetParse) {
    case ParseData:
        if (b != kIac) return b;
        d.telnetParse = ParseCommand;
        return kTaken;
    case ParseCommand:
        d.telnetParse = ParseData;
        if (b == kIac) return kIac;
        callerNegotiates(d, sink);
        if (b == kSb) {
            d.telnetParse = ParseSubneg;
        } else if (b >= kWill && b <= kDont) {
            d.telnetParse = ParseOption;
            d.telnetVerb = b;
        }
        return kTaken; // the two-byte commands end here
    case ParseOption:
        d.telnetParse = ParseData;
        answerOption(d, d.telnetVerb, b, sink);
        return kTaken;
    case ParseSubneg:
        if (b == kIac) d.telnetParse = ParseSubnegIac;
        return kTaken;
    default: // ParseSubnegIac
        d.telnetParse = b == kSe ? ParseData : ParseSubneg;
        return kTaken;
    }
}

// --- The login ---

bool isKept(uint8_t b) { return b >= 0x21 && b <= 0x7E; }
bool isLineEnd(uint8_t b) { return b == kCR || b == kLF; }
// Backspace as clients send it, BS or DEL; a transparent channel edits nothing.
bool isErase(const TelnetDialogue& d, uint8_t b) { return b == kBS || (b == kDEL && !d.transparent); }

// The LF of a CR LF pair whose CR ended a login line, also when it comes in a later block.
bool pairedLineFeed(TelnetDialogue& d, uint8_t b) {
    const bool paired = d.afterCR && b == kLF;
    d.afterCR = 0;
    return paired;
}

void sendText(SessionSink& sink, const char* text) { sink.send(text, static_cast<int>(std::strlen(text))); }

void echoByte(const TelnetDialogue& d, SessionSink& sink, uint8_t b) { sendToChannel(d, sink, &b, 1); }

void pushReport(SessionSink& sink, kiv::ChannelReport report, int32_t number, const char* call) {
    char text[kiv::kMaxEventBytes + 1];
    int n = kiv::formatChannelReport(text, report, number, call);
    if (n > 0) sink.event(KIV_KIND_COMMAND, text, n);
}

constexpr char kCallsignRequestTail[] = "^password";

// A callsign request is "CALL^password". A password request that reads the same (the password
// "password", or one ending in "^password") would be taken for one by a host that tells the
// two apart by their text, and its answer "ask for the password" means "admit" here.
bool looksLikeCallsignRequest(const char* text) {
    size_t n = std::strlen(text), tail = sizeof kCallsignRequestTail - 1;
    return n >= tail && std::strcmp(text + n - tail, kCallsignRequestTail) == 0;
}

// What the login does after a line end.
enum class Next {
    GoOn,     // the rest of the block goes on in the dialogue's (new) step
    DropRest, // the host has answered: what the caller typed ahead is dropped
    Clear,
    Abandon,
};

void lineEnded(TelnetDialogue& d, uint8_t lineEnd) {
    d.afterCR = lineEnd == kCR;
    d.line[d.linePos] = 0;
}

// The fifth bad answer in a row ends the login; the caller is told why, as one whose login ran
// out of time is.
Next tooManyTries(SessionSink& sink) {
    sendText(sink, kTooManyTriesText);
    return Next::Clear;
}

Next endPasswordLine(TelnetDialogue& d, int32_t number, uint8_t lineEnd, SessionSink& sink) {
    echoByte(d, sink, lineEnd); // with or without transparent
    lineEnded(d, lineEnd);
    char text[kRemoteCallBytes + 1 + kLineBytes + 1];
    std::snprintf(text, sizeof text, "%s^%s", d.remoteCall, reinterpret_cast<const char*>(d.line));
    std::intptr_t answer = kAnswerBadPassword; // such a password is a bad one, without asking
    bool served = looksLikeCallsignRequest(text) || sink.request(text, &answer);
    std::memset(text, 0, sizeof text); // the password is not kept around
    std::memset(d.line, 0, sizeof d.line);
    d.linePos = 0;
    if (!served) return Next::Abandon;
    if (answer != 1 && answer != 3 && answer != 5) sink.loginFailed();
    switch (answer) {
    case KIV_PASSWORD_ADMIT:
        d.state = Connected;
        pushReport(sink, kiv::ChannelReport::Connected, number, d.remoteCall);
        return Next::DropRest;
    case KIV_PASSWORD_ADMIT_READONLY:
    case KIV_PASSWORD_ADMIT_READONLY_5:
        sendText(sink, kReadOnlyNotice);
        d.readOnly = 1;
        d.state = Connected;
        pushReport(sink, kiv::ChannelReport::ReadOnly, number, d.remoteCall);
        return Next::DropRest;
    case KIV_PASSWORD_BAD:
        if (d.attempts >= 4) return tooManyTries(sink);
        ++d.attempts;
        sendText(sink, kPasswordPrompt);
        return Next::DropRest;
    default:
        return Next::Clear;
    }
}

Next endCallsignLine(TelnetDialogue& d, uint8_t lineEnd, SessionSink& sink) {
    if (!d.transparent) echoByte(d, sink, lineEnd);
    lineEnded(d, lineEnd);
    if (d.linePos == 0) {
        // Nothing typed: asked again, without a try and without the host.
        sendText(sink, kCallsignPrompt);
        return Next::GoOn;
    }

    // remoteCall holds 99 characters: a longer callsign is cut.
    int n = d.linePos < kRemoteCallBytes - 1 ? d.linePos : kRemoteCallBytes - 1;
    for (int i = 0; i < n; ++i) d.remoteCall[i] = kiv::asciiUpper(static_cast<char>(d.line[i]));
    d.remoteCall[n] = 0;

    char text[kRemoteCallBytes + sizeof "^password"];
    std::snprintf(text, sizeof text, "%s^password", d.remoteCall);
    std::intptr_t answer = 0;
    if (!sink.request(text, &answer)) return Next::Abandon;
    d.linePos = 0;
    if (answer < 1 || answer > 6 || answer == 2 || answer == 4) sink.loginFailed();
    switch (answer) {
    case KIV_CALLSIGN_ASK_PASSWORD:
    case KIV_CALLSIGN_ASK_PASSWORD_3:
    case KIV_CALLSIGN_ASK_PASSWORD_5:
    case KIV_CALLSIGN_ASK_PASSWORD_6:
        sendText(sink, kPasswordPrompt);
        d.state = AwaitPassword;
        d.attempts = 0;
        d.afterCallsign = 1;
        return Next::GoOn; // the password typed ahead is taken
    case KIV_CALLSIGN_BAD: {
        if (d.attempts >= 4) return tooManyTries(sink);
        ++d.attempts;
        char reply[sizeof kInvalidCallsignFormat + kRemoteCallBytes];
        int len = std::snprintf(reply, sizeof reply, kInvalidCallsignFormat, d.remoteCall);
        if (len > 0) sink.send(reply, len < static_cast<int>(sizeof reply) ? len : static_cast<int>(sizeof reply) - 1);
        return Next::DropRest;
    }
    default:
        return Next::Clear;
    }
}

// One data byte of the callsign line; a line end hands over to endCallsignLine.
Next callsignByte(TelnetDialogue& d, uint8_t b, SessionSink& sink) {
    if (b == '.' && d.linePos == 0) {
        d.transparent = 1; // neither kept nor echoed
    } else if (isLineEnd(b)) {
        return endCallsignLine(d, b, sink);
    } else if (isErase(d, b)) {
        if (d.linePos > 0) {
            --d.linePos;
            if (!d.transparent) sendText(sink, kEraseEcho);
        }
    } else if (isKept(b)) {
        d.line[d.linePos++] = b;
        if (!d.transparent) echoByte(d, sink, b);
    }
    return Next::GoOn;
}

Next passwordByte(TelnetDialogue& d, int32_t number, uint8_t b, SessionSink& sink) {
    const bool blankAfterCallsign = d.afterCallsign && d.linePos == 0;
    if (isErase(d, b) || isKept(b)) d.afterCallsign = 0;
    if (isLineEnd(b) && blankAfterCallsign) {
        // The callsign's Enter pressed twice: asked again, as an empty callsign line is,
        // without a try and without the host. A blank line after this one is a password.
        d.afterCallsign = 0;
        echoByte(d, sink, b);
        lineEnded(d, b);
        sendText(sink, kPasswordPrompt);
        return Next::GoOn;
    }
    if (isLineEnd(b)) return endPasswordLine(d, number, b, sink);
    if (isErase(d, b)) {
        if (d.linePos > 0) {
            --d.linePos;
            sendText(sink, kEraseEcho); // whether or not transparent
        }
    } else if (isKept(b)) {
        d.line[d.linePos++] = b;
        if (!d.transparent) sink.send("*", 1);
    }
    return Next::GoOn;
}

// The bytes after a line the host has answered: the caller typed them before seeing the answer,
// so their data is dropped; telnet commands among them are still taken.
void dropTypedAhead(TelnetDialogue& d, const uint8_t* block, int count, int from, SessionSink& sink) {
    for (int i = from; i < count; ++i)
        if (telnetByte(d, block[i], sink) != kTaken) d.afterCR = 0;
    // A caller that never negotiated sends its data as it is once connected.
    if (d.state == Connected && !negotiated(d)) d.telnetParse = ParseData;
}

FeedResult login(TelnetDialogue& d, int32_t number, const uint8_t* block, int count, SessionSink& sink) {
    // A full line (255 characters) ignores the rest of its block and every later block.
    for (int i = 0; i < count && d.linePos < kLoginLineMax; ++i) {
        const int v = telnetByte(d, block[i], sink);
        if (v == kTaken) continue;
        const uint8_t b = static_cast<uint8_t>(v);
        if (pairedLineFeed(d, b)) continue;
        const Next next = d.state == AwaitCallsign ? callsignByte(d, b, sink) : passwordByte(d, number, b, sink);
        switch (next) {
        case Next::GoOn:
            break;
        case Next::DropRest:
            dropTypedAhead(d, block, count, i + 1, sink);
            return FeedResult::Keep;
        case Next::Clear:
            return FeedResult::Clear;
        case Next::Abandon:
            return FeedResult::Abandon;
        }
    }
    return FeedResult::Keep;
}

// --- A connected channel ---

void editLines(TelnetDialogue& d, const uint8_t* block, int count, SessionSink& sink) {
    const bool commands = negotiated(d); // a caller that never negotiated sends plain bytes
    d.afterCR = 0;                       // an LF is dropped here anyway
    for (int i = 0; i < count; ++i) {
        int v = block[i];
        if (commands && (v = telnetByte(d, block[i], sink)) == kTaken) continue;
        const uint8_t b = static_cast<uint8_t>(v);
        if (b == kLF || b == 0) continue;
        if (isErase(d, b)) {
            if (d.linePos > 0) {
                --d.linePos;
                sendToChannel(d, sink, kEraseEcho, 3);
            }
            continue;
        }
        d.line[d.linePos++] = b;
        echoByte(d, sink, b);
        if (b == kCR || d.linePos == kLineBytes) {
            sink.event(KIV_KIND_DATA, d.line, d.linePos);
            d.linePos = 0;
        }
    }
}

void passTransparent(TelnetDialogue& d, const uint8_t* block, int count, SessionSink& sink) {
    if (pairedLineFeed(d, block[0])) {
        ++block;
        --count;
    }
    if (count > 0) sink.event(KIV_KIND_DATA, block, count);
}

} // namespace

int convertLineEnds(const uint8_t* in, int count, uint8_t* out, bool telnet) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (in[i] == kLF) continue;
        out[n++] = in[i];
        if (in[i] == kCR) out[n++] = kLF;
        if (telnet && in[i] == kIac) out[n++] = kIac;
    }
    return n;
}

bool needsConversion(const uint8_t* bytes, int count, bool telnet) {
    // The C library's memchr looks at many bytes a step; a host's block is mostly text.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    return std::memchr(bytes, kCR, n) != nullptr || std::memchr(bytes, kLF, n) != nullptr ||
           (telnet && std::memchr(bytes, kIac, n) != nullptr);
}

void sendToChannel(const TelnetDialogue& dialogue, SessionSink& sink, const void* bytes, int count) {
    if (count <= 0) return;
    if (dialogue.transparent) {
        sink.send(bytes, count);
        return;
    }
    uint8_t local[2 * kLineBytes];
    uint8_t* out = count <= kLineBytes ? local : static_cast<uint8_t*>(std::malloc(2 * static_cast<size_t>(count)));
    if (!out) return; // no memory for the copy: nothing is sent
    int n = convertLineEnds(static_cast<const uint8_t*>(bytes), count, out, negotiated(dialogue));
    if (n > 0) sink.send(out, n);
    if (out != local) std::free(out);
}

int beginLogin(TelnetDialogue& d, TelnetOptions options, const char* portCallsign, char* out) {
    d.state = AwaitCallsign;
    d.linePos = 0;
    d.options = options;
    const size_t room = kGreetingBytes - sizeof kOfferOptions;
    int n = std::snprintf(out, room, kGreetingFormat, portCallsign);
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) >= room) n = static_cast<int>(room - 1);
    if (options == TelnetOptions::Offer) {
        d.telnet |= kTelnetWillEcho | kTelnetWillSga;
        std::memcpy(out + n, kOfferOptions, sizeof kOfferOptions - 1);
        n += static_cast<int>(sizeof kOfferOptions - 1);
    }
    return n;
}

FeedResult feedBlock(TelnetDialogue& d, int32_t number, const uint8_t* block, int count, SessionSink& sink) {
    // A line position outside the line can only come from a damaged record: start afresh.
    if (d.linePos < 0 || d.linePos >= kLineBytes) d.linePos = 0;
    if (count <= 0) return FeedResult::Keep;
    switch (d.state) {
    case Connected:
        if (d.transparent)
            passTransparent(d, block, count, sink);
        else
            editLines(d, block, count, sink);
        return FeedResult::Keep;
    case AwaitCallsign:
    case AwaitPassword:
        return login(d, number, block, count, sink);
    default:
        return FeedResult::Keep;
    }
}

} // namespace ipgate
