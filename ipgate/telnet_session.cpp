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
constexpr int kLoginLineMax = kLineBytes - 1; // a login line holds 255 characters and its NUL
constexpr std::intptr_t kAnswerBadPassword = 6;

// Where a telnet command that the login skips stands, kept across blocks.
enum TelnetSkip : uint8_t {
    SkipNone = 0,
    SkipCommand,  // after IAC: the command byte
    SkipOption,   // after WILL, WONT, DO or DONT: the option byte
    SkipSubneg,   // inside SB ... IAC SE
    SkipSubnegIac // inside a subnegotiation, after IAC
};
constexpr uint8_t kSE = 240, kSB = 250, kWILL = 251, kDONT = 254;

// True when the byte belongs to a telnet command and is to be skipped.
bool skipTelnetCommand(TelnetChannel& c, uint8_t b) {
    switch (c.telnetSkip) {
    case SkipNone:
        if (b != kIac) return false;
        c.telnetSkip = SkipCommand;
        return true;
    case SkipCommand:
        if (b == kSB)
            c.telnetSkip = SkipSubneg;
        else if (b >= kWILL && b <= kDONT)
            c.telnetSkip = SkipOption;
        else
            c.telnetSkip = SkipNone; // IAC IAC and the two-byte commands
        return true;
    case SkipOption:
        c.telnetSkip = SkipNone;
        return true;
    case SkipSubneg:
        if (b == kIac) c.telnetSkip = SkipSubnegIac;
        return true;
    default: // SkipSubnegIac
        c.telnetSkip = b == kSE ? SkipNone : SkipSubneg;
        return true;
    }
}

bool isKept(uint8_t b) { return b >= 0x21 && b <= 0x7E; }
bool isLineEnd(uint8_t b) { return b == kCR || b == kLF; }

void sendText(SessionSink& sink, const char* text) { sink.send(text, static_cast<int>(std::strlen(text))); }

void echoByte(const TelnetChannel& c, SessionSink& sink, uint8_t b) { sendToChannel(c, sink, &b, 1); }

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

// The password line is complete: ask the host and act on its answer.
FeedResult endPasswordLine(TelnetChannel& c, int32_t number, uint8_t lineEnd, SessionSink& sink) {
    echoByte(c, sink, lineEnd); // with or without transparent
    c.line[c.linePos] = 0;
    char text[kRemoteCallBytes + 1 + kLineBytes + 1];
    std::snprintf(text, sizeof text, "%s^%s", c.remoteCall, reinterpret_cast<const char*>(c.line));
    std::intptr_t answer = kAnswerBadPassword; // such a password is a bad one, without asking
    bool served = looksLikeCallsignRequest(text) || sink.request(text, &answer);
    std::memset(text, 0, sizeof text); // the password is not kept around
    std::memset(c.line, 0, sizeof c.line);
    c.linePos = 0;
    if (!served) return FeedResult::Abandon;
    if (answer != 1 && answer != 3 && answer != 5) sink.loginFailed();
    switch (answer) {
    case KIV_PASSWORD_ADMIT:
        c.state = Connected;
        c.telnetSkip = SkipNone;
        pushReport(sink, kiv::ChannelReport::Connected, number, c.remoteCall);
        return FeedResult::Keep;
    case KIV_PASSWORD_ADMIT_READONLY:
    case KIV_PASSWORD_ADMIT_READONLY_5:
        sendText(sink, kReadOnlyNotice);
        c.readOnly = 1;
        c.state = Connected;
        c.telnetSkip = SkipNone;
        pushReport(sink, kiv::ChannelReport::ReadOnly, number, c.remoteCall);
        return FeedResult::Keep;
    case KIV_PASSWORD_BAD:
        if (c.attempts >= 4) return FeedResult::Clear;
        ++c.attempts;
        sendText(sink, kPasswordPrompt);
        return FeedResult::Keep;
    default:
        return FeedResult::Clear;
    }
}

FeedResult collectPassword(TelnetChannel& c, int32_t number, const uint8_t* block, int count, int start,
                           SessionSink& sink) {
    for (int i = start; i < count && c.linePos < kLoginLineMax; ++i) {
        uint8_t b = block[i];
        if (skipTelnetCommand(c, b)) continue;
        if (isLineEnd(b)) return endPasswordLine(c, number, b, sink); // the rest of the block is dropped
        if (b == kBS) {
            if (c.linePos > 0) {
                --c.linePos;
                sendText(sink, kEraseEcho); // whether or not transparent
            }
        } else if (isKept(b)) {
            c.line[c.linePos++] = b;
            if (!c.transparent) sink.send("*", 1);
        }
    }
    return FeedResult::Keep;
}

// The callsign line is complete: ask the host, then go on with the type-ahead on success.
FeedResult endCallsignLine(TelnetChannel& c, int32_t number, const uint8_t* block, int count, int at,
                           SessionSink& sink) {
    if (!c.transparent) echoByte(c, sink, block[at]);
    c.line[c.linePos] = 0;
    int typeAhead = at + 1;
    while (typeAhead < count && isLineEnd(block[typeAhead])) ++typeAhead;

    // remoteCall holds 99 characters: a longer callsign is cut.
    int n = c.linePos < kRemoteCallBytes - 1 ? c.linePos : kRemoteCallBytes - 1;
    for (int i = 0; i < n; ++i) c.remoteCall[i] = kiv::asciiUpper(static_cast<char>(c.line[i]));
    c.remoteCall[n] = 0;

    char text[kRemoteCallBytes + sizeof "^password"];
    std::snprintf(text, sizeof text, "%s^password", c.remoteCall);
    std::intptr_t answer = 0;
    if (!sink.request(text, &answer)) return FeedResult::Abandon;
    c.linePos = 0;
    if (answer < 1 || answer > 6 || answer == 2 || answer == 4) sink.loginFailed();
    switch (answer) {
    case KIV_CALLSIGN_ASK_PASSWORD:
    case KIV_CALLSIGN_ASK_PASSWORD_3:
    case KIV_CALLSIGN_ASK_PASSWORD_5:
    case KIV_CALLSIGN_ASK_PASSWORD_6:
        sendText(sink, kPasswordPrompt);
        c.state = AwaitPassword;
        c.attempts = 0;
        return collectPassword(c, number, block, count, typeAhead, sink);
    case KIV_CALLSIGN_BAD: {
        if (c.attempts >= 4) return FeedResult::Clear;
        ++c.attempts;
        char reply[sizeof kInvalidCallsignFormat + kRemoteCallBytes];
        int len = std::snprintf(reply, sizeof reply, kInvalidCallsignFormat, c.remoteCall);
        if (len > 0) sink.send(reply, len < static_cast<int>(sizeof reply) ? len : static_cast<int>(sizeof reply) - 1);
        return FeedResult::Keep; // the rest of the block is dropped
    }
    default:
        return FeedResult::Clear;
    }
}

FeedResult collectCallsign(TelnetChannel& c, int32_t number, const uint8_t* block, int count, SessionSink& sink) {
    for (int i = 0; i < count && c.linePos < kLoginLineMax; ++i) {
        uint8_t b = block[i];
        if (skipTelnetCommand(c, b)) continue;
        if (b == '.' && c.linePos == 0) {
            c.transparent = 1;
        } else if (isLineEnd(b)) {
            return endCallsignLine(c, number, block, count, i, sink);
        } else if (b == kBS) {
            if (c.linePos > 0) {
                --c.linePos;
                if (!c.transparent) sendText(sink, kEraseEcho);
            }
        } else if (isKept(b)) {
            c.line[c.linePos++] = b;
            if (!c.transparent) echoByte(c, sink, b);
        }
    }
    return FeedResult::Keep;
}

void editLines(TelnetChannel& c, const uint8_t* block, int count, SessionSink& sink) {
    for (int i = 0; i < count; ++i) {
        uint8_t b = block[i];
        if (b == kLF || b == 0) continue;
        if (b == kBS) {
            if (c.linePos > 0) {
                --c.linePos;
                sendToChannel(c, sink, kEraseEcho, 3);
            }
            continue;
        }
        c.line[c.linePos++] = b;
        echoByte(c, sink, b);
        if (b == kCR || c.linePos == kLineBytes) {
            sink.event(KIV_KIND_DATA, c.line, c.linePos);
            c.linePos = 0;
        }
    }
}

} // namespace

int convertLineEnds(const uint8_t* in, int count, uint8_t* out) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (in[i] == kLF) continue;
        out[n++] = in[i];
        if (in[i] == kCR) out[n++] = kLF;
    }
    return n;
}

bool hasLineEnd(const uint8_t* bytes, int count) {
    // The C library's memchr looks at many bytes a step; a host's block is mostly text.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    return std::memchr(bytes, kCR, n) != nullptr || std::memchr(bytes, kLF, n) != nullptr;
}

void sendToChannel(const TelnetChannel& channel, SessionSink& sink, const void* bytes, int count) {
    if (count <= 0) return;
    if (channel.transparent) {
        sink.send(bytes, count);
        return;
    }
    uint8_t local[2 * kLineBytes];
    uint8_t* out = count <= kLineBytes ? local : static_cast<uint8_t*>(std::malloc(2 * static_cast<size_t>(count)));
    if (!out) return; // no memory for the copy: nothing is sent
    int n = convertLineEnds(static_cast<const uint8_t*>(bytes), count, out);
    if (n > 0) sink.send(out, n);
    if (out != local) std::free(out);
}

FeedResult feedBlock(TelnetChannel& c, int32_t number, const uint8_t* block, int count, SessionSink& sink) {
    // A line position outside the line can only come from a damaged record: start afresh.
    if (c.linePos < 0 || c.linePos >= kLineBytes) c.linePos = 0;
    switch (c.state) {
    case Connected:
        if (c.transparent)
            sink.event(KIV_KIND_DATA, block, count);
        else
            editLines(c, block, count, sink);
        return FeedResult::Keep;
    case AwaitCallsign:
        return collectCallsign(c, number, block, count, sink);
    case AwaitPassword:
        return collectPassword(c, number, block, count, 0, sink);
    default:
        return FeedResult::Keep;
    }
}

} // namespace ipgate
