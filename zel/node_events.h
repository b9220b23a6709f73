// What reaches the node driver's hidden window, and the host's commands and data for the node.
#pragma once
#include <cstdint>

#include "framework/driver_port.h"
#include "platform/windowing.h"

namespace zel {

std::intptr_t nodeWindowProc(plat::Window window, uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// The lowest channel 1..N holding the stream, or -1.
int32_t channelOfStream(kiv::DriverPort* port, int32_t stream);

void monitorPass(int32_t stream);
void receivedData(int32_t stream);
void stateChange(int32_t stream);
void sendQueuePoll();

// The commands C, D and I.
int32_t nodeCommand(kiv::DriverPort* port, int32_t channel, const char* text);
// A Data write: sent with SendMsg when the channel is connected, then reported with the host's tag.
void nodeDataWrite(kiv::DriverPort* port, int32_t channel, const uint8_t* data, int32_t length, int32_t tag);
// An Unproto write with a header: a UI frame to SendRaw.
int32_t nodeUnprotoWrite(kiv::DriverPort* port, KivFrameHeader* header, const uint8_t* data, int32_t length);

} // namespace zel
