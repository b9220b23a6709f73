// What a telnet channel does with the bytes its peer sends: the login dialogue, the line
// editing and the telnet commands of a caller that negotiates. Pure logic over one dialogue
// record (telnet_dialogue.h); sockets, the host window and the event queue are reached through
// a SessionSink, so the same code runs in the worker, in tests and in the fuzzer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ipgate/telnet_dialogue.h"

namespace ipgate {

// Everything the dialogue needs from outside.
class SessionSink {
public:
    virtual ~SessionSink() = default;
    // A plain send on the channel's socket.
    virtual void send(const void* bytes, int count) = 0;
    // The login request with its text. False when the channel was taken away meanwhile (or can
    // no longer be served): the caller then stops at once and stores nothing.
    virtual bool request(const char* text, std::intptr_t* answer) = 0;
    // An event for the host about this channel; the caller queues it once the record is stored.
    virtual void event(int32_t kind, const void* bytes, int32_t length) = 0;
    // The login was answered with a bad callsign, a bad password or a refusal.
    virtual void loginFailed() {}
};

enum class FeedResult {
    Keep,    // store the dialogue as it was left
    Clear,   // close the socket silently and zero the record (clearRecordLocked), no report
    Abandon, // the channel changed hands during the login request: store nothing
};

// A new caller's dialogue (AwaitCallsign), and the greeting it is sent: the greeting text, then
// with TelnetOptions::Offer the offer of ECHO and SGA. Returns the greeting's length; `out`
// holds kGreetingBytes.
int beginLogin(TelnetDialogue& dialogue, TelnetOptions options, const char* portCallsign, char* out);

// Handles one received block in the dialogue's state (Connected, AwaitCallsign, AwaitPassword);
// `number` is the channel number for the reports.
FeedResult feedBlock(TelnetDialogue& dialogue, int32_t number, const uint8_t* block, int count, SessionSink& sink);

// The line-end conversion of what a channel sends: CR becomes CR LF, LF is left out; with `telnet`
// (a caller that negotiated) a byte 255 goes as IAC IAC, so the client takes it for data. `out`
// must hold 2 * count bytes; returns the bytes written.
int convertLineEnds(const uint8_t* in, int count, uint8_t* out, bool telnet = false);
// True when the conversion would change the bytes: they hold a CR or an LF, or with `telnet` a 255.
bool needsConversion(const uint8_t* bytes, int count, bool telnet = false);

// Sends through a sink: as is on a transparent channel, with convertLineEnds otherwise.
void sendToChannel(const TelnetDialogue& dialogue, SessionSink& sink, const void* bytes, int count);

// Telnet's command bytes (RFC 854) and the options the driver takes (RFC 857, 858).
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kOptionEcho = 1, kOptionSga = 3;

// Texts for the caller.
inline constexpr char kGreetingFormat[] = "%s BBS - TELNET Access\r\n\r\nCallsign : ";
inline constexpr char kCallsignPrompt[] = "Callsign : ";
inline constexpr char kOfferOptions[] = "\xff\xfb\x01\xff\xfb\x03"; // WILL ECHO, WILL SGA
constexpr size_t kGreetingBytes = sizeof kGreetingFormat + 64 + sizeof kOfferOptions;
inline constexpr char kBusyText[] = "Sorry, no more channel available. Disconnecting...\r";
inline constexpr char kPasswordPrompt[] = "Password : ";
inline constexpr char kInvalidCallsignFormat[] = "Invalid callsign \"%s\" !\r\n\r\nCallsign : ";
inline constexpr char kReadOnlyNotice[] = "\r\nUnregistered callsign. Read-only access\r\n\r\n";
inline constexpr char kEraseEcho[] = "\b \b";
// Before the close that the fifth bad callsign or password in a row brings.
inline constexpr char kTooManyTriesText[] = "Too many failed attempts. Disconnecting...\r\n";

} // namespace ipgate
