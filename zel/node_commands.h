// The host's commands, parameter requests and writes for the node.
#pragma once
#include <cstdint>

#include "framework/driver_port.h"

namespace zel {

// The commands C, D and I.
int32_t nodeCommand(kiv::DriverPort* port, int32_t channel, const char* text);
// Request 19: "A <mask>" or "M <0|1>"; 1 when the letter is known.
int32_t nodeParameter(kiv::DriverPort* port, const char* text);
// 1 when the node was asked to end the channel's session.
int32_t disconnectRequest(kiv::DriverPort* port, int32_t channel);
// A Data write: sent with SendMsg when the channel is connected, then reported with the host's tag.
void nodeDataWrite(kiv::DriverPort* port, int32_t channel, const uint8_t* data, int32_t length, int32_t tag);
// An Unproto write with a header: a UI frame to SendRaw.
int32_t nodeUnprotoWrite(kiv::DriverPort* port, KivFrameHeader* header, const uint8_t* data, int32_t length);

} // namespace zel
