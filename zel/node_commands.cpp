// The host's commands, parameter requests, and Data and Unproto writes for the node.
#include "zel/node_commands.h"

#include <cstdio>

#include "framework/ascii_text.h"
#include "zel/ax25_encode.h"
#include "zel/node_library.h"
#include "zel/node_port.h"

namespace zel {

namespace {

// The text after the letter and the white space that follows it.
const char* argumentAfterLetter(const char* text) {
    // An empty text is handed back as it stands, because stepping over a letter that is not there
    // would start reading behind the NUL.
    if (!*text) return text;
    return kiv::skipAsciiWhiteSpace(text + 1);
}

} // namespace

int32_t nodeParameter(kiv::DriverPort* port, const char* text) {
    NodePortState* node = nodeState(port);
    const char* value = argumentAfterLetter(text);
    switch (text[0]) {
    case 'A':
    case 'a':
        // The mask is stored first because reregisterChannel reads it from the node state.
        // Channels start at 1, as channel 0 never holds a stream.
        node->applicationMask = kiv::readAsciiDecimal(value).value;
        for (int32_t c = 1; c <= port->channelCount; ++c) reregisterChannel(port, c);
        return 1;
    case 'M':
    case 'm':
        // Only the first character counts: "M 0" and "M 01" switch monitoring off, while "M 1", "M
        // x" and a bare "M" switch it on. Channel 1 alone is registered again, since no other
        // channel ever gets the monitor flags.
        node->monitorFlag = value[0] == '0' ? 0 : 1;
        if (port->channelCount >= 1) reregisterChannel(port, 1);
        return 1;
    default:
        return 0;
    }
}

int32_t disconnectRequest(kiv::DriverPort* port, int32_t channel) {
    if (channel < 1 || channel > port->channelCount) return 0;
    NodeChannel& ch = nodeState(port)->channels[channel];
    if (ch.state == 0) return 0;
    SessionControl(ch.stream, kSessionDisconnect, 0);
    return 1; // state falls when the node reports the end
}

int32_t nodeCommand(kiv::DriverPort* port, int32_t channel, const char* text) {
    NodeChannel* channels = nodeState(port)->channels;
    const char* argument = argumentAfterLetter(text);
    switch (kiv::asciiUpper(text[0])) {
    case 'C': {
        if (channel < 1 || channel > port->channelCount) return 0;
        NodeChannel& ch = channels[channel];
        // The outcome arrives later through stateChange, so ch.state is untouched here and
        // nodeDataWrite keeps dropping data until it becomes 1.
        SessionControl(ch.stream, kSessionConnect, 0);
        char announcement[32];
        // At most 14 characters, a callsign of nine and the carriage return, 24 in all, so the
        // text fits and n is its full length without the NUL.
        int n = std::snprintf(announcement, sizeof announcement, "*** Linked to %s\r", ch.callsign);
        SendMsg(ch.stream, reinterpret_cast<const uint8_t*>(announcement), n);
        return 1;
    }
    case 'D':
        if (channel < 1) return 0;
        return disconnectRequest(port, channel);
    case 'I':
        // Channel 0 is accepted too, as the table has channelCount + 1 records. The answer is 0
        // even when the callsign was stored; it lasts until stateChange puts the port's own back
        // at a disconnect.
        if (channel >= 0 && channel <= port->channelCount) kiv::copyCallsign(channels[channel].callsign, argument);
        return 0;
    default:
        return 0;
    }
}

void nodeDataWrite(kiv::DriverPort* port, int32_t channel, const uint8_t* data, int32_t length, int32_t tag) {
    NodeChannel& ch = nodeState(port)->channels[channel];
    if (ch.state != 1) return; // dropped, nothing queued
    // Set before computeStatus so that this report carries the tag; the next sendQueuePoll clears
    // it.
    ch.status.hostTag = tag;
    SendMsg(ch.stream, data, length);
    // The message just sent is counted here without asking TXCount: from 0, lastPending is 1 when
    // computeStatus is given 0 pending.
    ch.status.lastPending += 1;
    KivChannelStatus status;
    if (kiv::computeStatus(ch.status, 0, 1, GetFreeBuffs(), &status)) kiv::pushStatus(port, channel, status);
}

int32_t nodeUnprotoWrite(kiv::DriverPort* port, KivFrameHeader* header, const uint8_t* data, int32_t length) {
    uint8_t frame[ax25::kUnprotoBufferSize];
    int32_t nodePort = 0;
    // Splits the header's via text in place, so it cannot be read whole afterwards. With two
    // digipeaters and 256 data bytes the length is 14 + 14 + 2 + 255 = 285; the largest possible,
    // 327, still fits the buffer.
    int32_t frameLength = ax25::buildUnprotoFrame(header, data, length, nodeState(port)->nodePort, frame, &nodePort);
    // A via text with more digipeaters than AX.25 allows is refused, not sent cut short.
    if (frameLength == ax25::kUnprotoRefused) return 0;
    SendRaw(nodePort, frame, frameLength);
    return 1;
}

} // namespace zel
