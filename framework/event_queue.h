// The per-port first-in, first-out queue of events for the host, and its notification.
#pragma once
#include "framework/channel_reports.h"
#include "framework/driver_port.h"

namespace kiv {

// Queues a copy of the bytes (length -1: a NUL-terminated text) and posts KIVDRV_NOTIFY.
// Takes over header in every case. Lengths outside 0..256 are refused silently.
void pushEvent(DriverPort* port, int32_t channel, int32_t kind, const void* bytes, int32_t length,
               KivFrameHeader* header = nullptr);
// Formats a channel report (channel_reports.h) and queues it as a Command event on the channel.
void pushChannelReport(DriverPort* port, int32_t channel, ChannelReport report, const char* call = "");
// Unlinks and returns the oldest event, or null.
DriverEvent* popEvent(DriverPort* port);
void freeEvent(DriverEvent* event);
// Releases every event still queued (the port is closing).
void freeAllEvents(DriverPort* port);

// KIVDRV_NOTIFY's second parameter: channel in the high 16 bits, port number in the low 16.
inline std::intptr_t notifyLParam(int32_t channel, int32_t portNumber) {
    return static_cast<std::intptr_t>(static_cast<int32_t>((static_cast<uint32_t>(channel) & 0xFFFFu) << 16 |
                                                           (static_cast<uint32_t>(portNumber) & 0xFFFFu)));
}

// Registered message numbers of the library, 0 until registered.
struct MessageNumbers {
    uint32_t notify = 0;  // "KIVDRV_NOTIFY"
    uint32_t request = 0; // "KIVDRV_REQUEST" (telnet driver)
};
MessageNumbers& messageNumbers();

} // namespace kiv
