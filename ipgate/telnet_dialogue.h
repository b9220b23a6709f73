// What the dialogue with one telnet caller keeps between received blocks: the login's step and
// line, the line editor's line, the telnet commands under way. The worker alone changes it while
// the channel holds a caller: it copies the dialogue out of the channel record, feeds it a block
// (feedBlock, telnet_session.h) and stores it back whole.
#pragma once
#include <cstdint>

namespace ipgate {

enum TelnetState : int32_t {
    Free = 0,
    Connected = 1,
    Connecting = 2,
    AwaitCallsign = 3,
    AwaitPassword = 4,
};

constexpr int kLineBytes = 256;
constexpr int kRemoteCallBytes = 100; // 99 characters and the NUL

// How a port takes part in telnet option negotiation (ipgate.ini `telnet_options`).
enum class TelnetOptions : uint8_t {
    Answer = 0, // answers a caller that negotiates: offers ECHO and SGA, refuses the rest
    Offer = 1,  // offers ECHO and SGA after the greeting and its callsign prompt
    Off = 2,    // never sends a telnet command
};

// Bits of TelnetDialogue::telnet.
constexpr uint8_t kTelnetNegotiated = 1; // the caller has sent a telnet command (not Off)
constexpr uint8_t kTelnetWillEcho = 2;   // we said WILL ECHO and not WONT since
constexpr uint8_t kTelnetWillSga = 4;    // we said WILL SUPPRESS-GO-AHEAD and not WONT since

// Zeroed it is a dialogue not begun (Free).
struct TelnetDialogue {
    int32_t state;       // TelnetState
    int32_t attempts;    // bad callsigns or passwords of this login so far; the fifth ends it
    int32_t transparent; // 1: bytes pass both ways unconverted and unechoed (a "." before the
                         // callsign, and every link the host opens)
    int32_t readOnly;    // 1: the host admitted the caller read-only (reported as READONLY)
    char remoteCall[kRemoteCallBytes];
    uint8_t line[kLineBytes];
    int32_t linePos;
    TelnetOptions options; // the port's setting when the caller was taken in
    uint8_t telnet;        // kTelnet... bits
    uint8_t telnetParse;   // where a telnet command under way stands (telnet_session.cpp)
    uint8_t telnetVerb;    // WILL, WONT, DO or DONT while its option byte is awaited
    uint8_t afterCR;       // the last data byte ended a login line with CR: an LF next is its pair
    uint8_t afterCallsign; // the password step has begun and nothing of its line has come yet
};

} // namespace ipgate
