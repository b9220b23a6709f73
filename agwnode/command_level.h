// The node's own command level, which a stream that the host connects talks to until it links
// to another station: the texts it answers with and the reading of its command lines.
#pragma once
#include <string>
#include <vector>

namespace agw {

// Answers of the command level. Mailbox forwarding scripts match them: keep them stable.
// Every C command ends in one line that starts "*** CONNECTED" (the engine's text) or
// "*** DISCONNECTED" (the engine's text, or one of the two below).
constexpr const char* kTextHelp = "*** Commands: C [port] CALL [V DIGI ...], D, B, ?\r";
constexpr const char* kTextUnknown = "*** Unknown command, ? for help\r";
constexpr const char* kTextBadCall = "*** Bad callsign\r";
constexpr const char* kTextTooManyDigis = "*** At most 7 digipeaters\r";
constexpr const char* kTextNoPort = "*** No such port\r";
constexpr const char* kTextNoOwnCall = "*** No own callsign: send *** Linked to CALL\r";
constexpr const char* kTextNoEngine = "*** DISCONNECTED Engine not connected\r";
constexpr const char* kTextNoTnc = "*** DISCONNECTED TNC not connected\r"; // the same over KISS
constexpr const char* kTextLinkInUse = "*** DISCONNECTED Link in use\r"; // by another stream
// A connect the engine did not answer within connect_timeout; the second when nothing at all
// came from the engine on this connection (all its client slots taken, for one).
constexpr const char* kTextConnectTimeout = "*** DISCONNECTED No answer from the engine\r";
constexpr const char* kTextEngineSilent = "*** DISCONNECTED Engine silent: its client slots may all be taken\r";
// Data written while a link was being set up that did not go out: after a failed connect all
// of it, after a good one what went beyond the 32 KB held meanwhile ("%u" is the count).
constexpr const char* kTextNotSent = "*** %u bytes not sent\r";
// The first line of a link that the far end set up again without ending it first.
constexpr const char* kTextLinkReset = "*** DISCONNECTED From Station %s\r";
// To a caller when no stream is free; the link is ended after it.
constexpr const char* kTextBusy = "*** Busy, no free channel: try later\r";

constexpr std::size_t kMaxDigipeaters = 7;

struct NodeCommand {
    enum Kind { Empty, LinkedTo, Connect, Bye, Help, Unknown, Error };
    Kind kind = Empty;
    std::string call;               // LinkedTo: own call; Connect: the station to connect
    int nodePort = -1;              // Connect: the port given, -1 for the default
    std::vector<std::string> digis; // Connect: digipeaters in order
    const char* error = nullptr;    // Error: the text to answer
};

// Reads one command line (without its line end).
NodeCommand parseCommandLine(const std::string& line);

} // namespace agw
