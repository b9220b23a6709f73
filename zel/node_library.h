// The functions of the node program's library zel32.dll that the node driver calls. zel.dll
// links against it at load time. Every argument and result is a 32-bit integer or address.
// A function sets every value behind the addresses it is given.
#pragma once
#include <cstdint>

#include "kivdrv.h" // KIVAPI

extern "C" {

// A free stream number; 255 when none is free.
int32_t KIVAPI FindFreeStream(void);
// Registers the stream with the node: flags 2, or 130 to have monitored frames passed too.
int32_t KIVAPI SetAppl(int32_t stream, int32_t flags, int32_t applicationMask);
// The stream's events are signalled to the window with "ZELWindowMessage".
int32_t KIVAPI ZELSetHandle(int32_t stream, void* window);
int32_t KIVAPI DeallocateStream(int32_t stream);
// command 1 connects, 2 disconnects; the outcome arrives later as a state change.
int32_t KIVAPI SessionControl(int32_t stream, int32_t command, int32_t parameter);
// state 1 connected, else disconnected; change 1 when there is a change to report.
int32_t KIVAPI SessionState(int32_t stream, int32_t* state, int32_t* change);
// The connected station's callsign into a 20-byte buffer.
int32_t KIVAPI GetCallsign(int32_t stream, char* buffer);
// The next received message into a 300-byte buffer; count is how many still wait.
int32_t KIVAPI GetMsg(int32_t stream, uint8_t* buffer, int32_t* length, int32_t* count);
// The next monitored frame into a 500-byte MonitorBuffer; count is how many still wait.
int32_t KIVAPI GetRaw(int32_t stream, uint8_t* buffer, int32_t* length, int32_t* count);
int32_t KIVAPI SendMsg(int32_t stream, const uint8_t* data, int32_t length);
// Sends a bare AX.25 frame on a node port.
int32_t KIVAPI SendRaw(int32_t nodePort, const uint8_t* frame, int32_t length);
// Frames still queued for sending on the stream.
int32_t KIVAPI TXCount(int32_t stream);
// Free buffers in the node.
int32_t KIVAPI GetFreeBuffs(void);

} // extern "C"

namespace zel {

constexpr int32_t kNoFreeStream = 255;
constexpr int32_t kNoStream = 0; // a channel that holds no stream
constexpr int32_t kFlagsPlain = 2;
constexpr int32_t kFlagsMonitor = 130; // 2 plus bit 128: monitored frames too
constexpr int32_t kSessionConnect = 1;
constexpr int32_t kSessionDisconnect = 2;
constexpr int32_t kCallsignBufferSize = 20;
constexpr int32_t kMessageBufferSize = 300;

// Bits in the low byte of the node message's second parameter.
constexpr uint32_t kNodeMonitorWaiting = 1;
constexpr uint32_t kNodeDataWaiting = 2;
constexpr uint32_t kNodeStateChanged = 4;

} // namespace zel
