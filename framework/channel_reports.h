// The reports a driver makes about a channel's connection, in the texts hosts match
// (KIV_EVENT_* in kivdrv.h). Every report of both drivers is made from here; pushChannelReport
// (event_queue.h) queues one. Pure text, so the dialogue's fuzz target can use it alone.
#pragma once
#include <cstdint>

#include "framework/driver_port.h"

namespace kiv {

enum class ChannelReport {
    Connected,        // "(%d) CONNECTED to %s"
    ReadOnly,         // "(%d) READONLY to %s"
    Disconnected,     // "(%d) DISCONNECTED fm %s"
    LinkFailure,      // "(%d) LINK FAILURE with %s"
    NodeDisconnected, // "(%d) DISCONNECTED fm ZEL" (no call)
    AlreadyConnected, // "CHANNEL ALREADY CONNECTED" (neither number nor call)
};

// The report's text for the channel and the remote call; its length, or -1 when it would not fit
// an event (such a report is not made, never cut).
int formatChannelReport(char (&out)[kMaxEventBytes + 1], ChannelReport report, int32_t channel, const char* call = "");

} // namespace kiv
