// Channel status reports: a Status event whenever a channel's pending count or state changes.
#pragma once
#include "framework/driver_port.h"

namespace kiv {

// The fields every channel record carries for its reports.
struct StatusMemory {
    int32_t lastPending;
    int32_t lastStateCode;
    int32_t hostTag;
};

// Fills the record and updates the memory; true when the report is due (count or state changed).
bool computeStatus(StatusMemory& memory, int32_t pending, int32_t stateCode, int32_t freeBuffers,
                   KivChannelStatus* out);

// Queues the report made by computeStatus.
void pushStatus(DriverPort* port, int32_t channel, const KivChannelStatus& status);

} // namespace kiv
