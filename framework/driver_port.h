// The records that both drivers share: one open port, its queued events, and the table of
// entry points through which the framework calls the driver's own side.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kivdrv.h"
#include "platform/windowing.h"

namespace kiv {

// The most bytes one event or one write carries: the host's data buffer.
constexpr int32_t kMaxEventBytes = KIV_EVENT_DATA_MAX;
static_assert(KIV_WRITE_MAX == kMaxEventBytes, "a write carries at most what an event carries");
// The frame size that request 2 reports, and the unit of a channel's pending count.
constexpr int32_t kFrameBytes = 250;
// The command interpreter's buffer: the longest command text, 256 characters, and its NUL.
constexpr size_t kCommandBufferBytes = kMaxEventBytes + 1;

// The largest block a 32-bit process can hold: a channel table beyond it can never be made.
// The native build refuses the same counts, so that it behaves as the product does.
constexpr uint64_t kMaxTableBytes = 0x7FFFFFFF;

// True when a table of channelCount + 1 records (channel 0 is the port level) of recordBytes
// each is worth asking the heap for. A negative count is refused as well.
inline bool channelTableFits(int32_t channelCount, size_t recordBytes) {
    return channelCount >= 0 && static_cast<uint64_t>(channelCount) + 1 <= kMaxTableBytes / recordBytes;
}
constexpr int32_t kCallsignChars = 9;

// One queued event. Owns its bytes and its FrameHeader. The bytes follow the record in the
// same block (one allocation per event); freeEvent releases both.
struct DriverEvent {
    uint8_t* data; // length bytes, null when length is 0
    int32_t channel;
    int32_t kind;           // KivMessageKind
    int32_t length;         // 0..256
    KivFrameHeader* header; // monitored frames only
    DriverEvent* next;
};

// One open port. The driver keeps its own fields and its channel table behind driverState.
struct DriverPort {
    plat::Window hostWindow = nullptr;
    int32_t portNumber = 0;
    int32_t channelCount = 0;
    DriverEvent* queueHead = nullptr; // guarded by lock
    DriverEvent* queueTail = nullptr; // guarded by lock
    std::mutex lock;                  // held only while one event is linked in or taken off
    char callsign[kCallsignChars + 1] = {};
    void* driverState = nullptr;
    DriverPort* next = nullptr; // registry link
};

// How a port is being closed.
enum class CloseMode {
    Normal,      // CloseKivDriver, or unload where threads may still be joined
    LoaderLock,  // unload notification of FreeLibrary: threads cannot be joined
    ProcessExit, // the process is ending: its other threads are already gone
};

// The driver's side, called by the framework at fixed points.
struct DriverOps {
    const char* versionFileName; // the file whose version resource gives major and minor
    const char* versionFormat;   // request 21's text, with major, minor and versionDate
    const char* versionDate;
    bool singlePort;     // at most one port; every lookup yields it whatever number is asked
    int32_t probeAnswer; // request 12

    int32_t (*open)(int32_t portNumber, plat::Window window, const KivPortConfig* config);
    int32_t (*close)(DriverPort* port, CloseMode mode);
    int32_t (*command)(DriverPort* port, int32_t channel, const char* text);
    // A Data write to a channel 0..N; the driver sends only when the channel is connected.
    void (*dataWrite)(DriverPort* port, int32_t channel, const uint8_t* data, int32_t length, int32_t tag);
    // An Unproto write with a header: 1 when the frame was handed on, 0 when it cannot be
    // built. Null when the driver accepts and ignores unproto writes.
    int32_t (*unprotoWrite)(DriverPort* port, KivFrameHeader* header, const uint8_t* data, int32_t length);
    // Request 19; null when the driver has no parameters.
    int32_t (*parameter)(DriverPort* port, const char* text);
};

// Defined once by each driver library.
const DriverOps& driverOps();

// Copies a host callsign: at most 9 characters, never reading past its NUL or its field.
inline void copyCallsign(char (&out)[kCallsignChars + 1], const char* in) {
    int i = 0;
    if (in) {
        for (; i < kCallsignChars && in[i]; ++i) out[i] = in[i];
    }
    for (int j = i; j <= kCallsignChars; ++j) out[j] = 0;
}

} // namespace kiv
