// What a telnet channel does with the bytes its peer sends: the login dialogue and the line
// editing. Pure logic over one channel record; sockets, the host window and the event queue
// are reached through a SessionSink, so the same code runs in the worker, in tests and in the
// fuzzer.
#pragma once
#include <cstdint>

#include "ipgate/telnet_port.h"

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
    Keep,    // store the record as the dialogue left it
    Clear,   // close the socket silently and zero the record (clearRecordLocked), no report
    Abandon, // the channel changed hands during the login request: store nothing
};

// Handles one received block for the channel in its current state (Connected, AwaitCallsign,
// AwaitPassword); `number` is the channel number for the reports.
FeedResult feedBlock(TelnetChannel& channel, int32_t number, const uint8_t* block, int count, SessionSink& sink);

// The line-end conversion of what a channel sends: CR becomes CR LF, LF is left out. `out` must hold
// 2 * count bytes; returns the bytes written.
int convertLineEnds(const uint8_t* in, int count, uint8_t* out);
// True when the bytes hold a CR or an LF, the only bytes the conversion changes.
bool hasLineEnd(const uint8_t* bytes, int count);

// Sends through a sink: as is on a transparent channel, with convertLineEnds otherwise.
void sendToChannel(const TelnetChannel& channel, SessionSink& sink, const void* bytes, int count);

// Telnet command bytes the login skips.
constexpr uint8_t kIac = 255;

// Texts for the caller.
inline constexpr char kGreetingFormat[] = "%s BBS - TELNET Access\r\n\r\nCallsign : ";
inline constexpr char kBusyText[] = "Sorry, no more channel available. Disconnecting...\r";
inline constexpr char kPasswordPrompt[] = "Password : ";
inline constexpr char kInvalidCallsignFormat[] = "Invalid callsign \"%s\" !\r\n\r\nCallsign : ";
inline constexpr char kReadOnlyNotice[] = "\r\nUnregistered callsign. Read-only access\r\n\r\n";
inline constexpr char kEraseEcho[] = "\b \b";

} // namespace ipgate
