// The hidden window's messages (node signals and timer ticks), received data, session state
// changes and the send-queue poll.
#include "zel/node_events.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/ascii_text.h"
#include "framework/channel_reports.h"
#include "framework/event_queue.h"
#include "platform/node_window.h"
#include "zel/ax25_decode.h"
#include "zel/ax25_encode.h"
#include "zel/node_library.h"
#include "zel/node_port.h"

namespace zel {

// GetMsg's buffer is larger than an event: a reported length above 256 is refused by the push
// before any byte is read, so a length above 300 never reads past the buffer.
static_assert(kiv::kMaxEventBytes <= kMessageBufferSize, "received messages are bounded by the push");

int32_t channelOfStream(kiv::DriverPort* port, int32_t stream) {
    NodeChannel* channels = nodeState(port)->channels;
    for (int32_t c = 1; c <= port->channelCount; ++c)
        if (channels[c].stream == stream) return c;
    return -1;
}

namespace {

void monitorPass(int32_t stream) {
    for (;;) {
        uint8_t buffer[ax25::kMonitorBufferSize];
        int32_t length = 0, waiting = 0;
        GetRaw(stream, buffer, &length, &waiting);
        KivFrameHeader header;
        int32_t offset = 0, count = 0;
        kiv::DriverPort* port = currentNodePort();
        // A frame too short for what it announces ends the pass; the rest stays with the node.
        // The decoder bounds a length above the buffer itself.
        if (!ax25::decodeMonitorFrame(buffer, length, &header, &offset, &count,
                                      port ? &nodeState(port)->monitoredLinks : nullptr))
            return;
        if (port) {
            header.port = port->portNumber;
            if (auto* copy = static_cast<KivFrameHeader*>(std::malloc(sizeof header))) {
                *copy = header;
                kiv::pushEvent(port, 0, KIV_KIND_UNPROTO, buffer + offset, count, copy);
            } // no memory for the header: the frame is dropped
        }
        if (waiting <= 0) return;
    }
}

void receivedData(int32_t stream) {
    kiv::DriverPort* port = currentNodePort();
    if (!port) return;
    int32_t count = 0;
    do {
        uint8_t buffer[kMessageBufferSize];
        int32_t length = 0;
        count = 0;
        GetMsg(stream, buffer, &length, &count);
        // An unknown stream gives channel -1, and the data is reported there all the same.
        int32_t channel = channelOfStream(port, stream);
        if (length > 0) kiv::pushEvent(port, channel, KIV_KIND_DATA, buffer, length);
    } while (count > 0);
}

void stateChange(int32_t stream) {
    kiv::DriverPort* port = currentNodePort();
    if (!port) return;
    int32_t channel = channelOfStream(port, stream);
    int32_t state = 0, change = 0;
    SessionState(stream, &state, &change);
    if (change != 1) return;
    NodeChannel* ch = channel > 0 ? &nodeState(port)->channels[channel] : nullptr;
    if (state == 1) {
        char callsign[kCallsignBufferSize] = {};
        GetCallsign(stream, callsign);
        // The node may fill all 20 bytes without a NUL; the text stops after nine characters.
        char shown[kiv::kCallsignChars + 1] = {};
        std::memcpy(shown, callsign, strnlen(callsign, kiv::kCallsignChars));
        if (ch) ch->state = 1;
        kiv::pushChannelReport(port, channel, kiv::ChannelReport::Connected, shown);
    } else {
        if (ch) ch->state = 0;
        kiv::pushChannelReport(port, channel, kiv::ChannelReport::NodeDisconnected);
        if (ch) kiv::copyCallsign(ch->callsign, port->callsign);
    }
}

void sendQueuePoll() {
    kiv::DriverPort* port = currentNodePort();
    if (!port) return;
    NodeChannel* channels = nodeState(port)->channels;
    for (int32_t c = 1; c <= port->channelCount; ++c) {
        NodeChannel& ch = channels[c];
        if (ch.state == 0) continue;
        ch.status.hostTag = 0; // only the report after a Data write carries the host's tag
        int32_t pending = TXCount(ch.stream);
        KivChannelStatus status;
        if (kiv::computeStatus(ch.status, pending, ch.state == 1 ? 1 : 0, GetFreeBuffs(), &status))
            kiv::pushStatus(port, c, status);
    }
}

} // namespace

std::intptr_t nodeWindowProc(plat::Window window, uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    const uint32_t nodeMessage = nodeGlobals().nodeMessage;
    if (nodeMessage != 0 && message == nodeMessage) {
        const int32_t stream = static_cast<int32_t>(wParam);
        const uint32_t bits = static_cast<uint32_t>(lParam) & 0xFF;
        if (bits & kNodeMonitorWaiting) monitorPass(stream);
        if (bits & kNodeDataWaiting) receivedData(stream);
        if (bits & kNodeStateChanged) stateChange(stream);
        sendQueuePoll();
        return 0;
    }
    if (message == plat::kTimerMessage) { // any timer number
        sendQueuePoll();
        return 0;
    }
    return plat::defaultWindowProc(window, message, wParam, lParam);
}

} // namespace zel
