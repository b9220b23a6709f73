/*
 * Fills a channel's status record, decides by comparison with the last one whether a report is
 * due, and queues it as raw bytes.
 */
#include "framework/status_report.h"

#include "framework/event_queue.h"

namespace kiv {

bool computeStatus(StatusMemory& memory, int32_t pending, int32_t stateCode, int32_t freeBuffers,
                   KivChannelStatus* out) {
    out->pendingFrames = pending;
    out->reserved1 = 0;
    out->stateCode = stateCode;
    out->freeBuffers = freeBuffers;
    out->hostTag = memory.hostTag;
    out->reserved2 = 0;
    // A change of freeBuffers or hostTag alone makes no report due; their current values travel
    // with the next one.
    bool changed = pending != memory.lastPending || stateCode != memory.lastStateCode;
    memory.lastPending = pending;
    memory.lastStateCode = stateCode;
    return changed;
}

void pushStatus(DriverPort* port, int32_t channel, const KivChannelStatus& status) {
    pushEvent(port, channel, KIV_KIND_STATUS, &status, static_cast<int32_t>(sizeof status));
}

} // namespace kiv
