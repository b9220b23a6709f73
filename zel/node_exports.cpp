// The node library's exported functions, forwarded to the build's backend.
#include "zel/node_backend.h"
#include "zel/node_library.h"

using zel32::nodeBackend;

extern "C" {

// Results pass through unchanged, so the backend itself must answer 255 when no stream is free;
// setUpChannel tests for exactly that value.
int32_t KIVAPI FindFreeStream(void) { return nodeBackend().findFreeStream(); }
int32_t KIVAPI SetAppl(int32_t stream, int32_t flags, int32_t mask) {
    return nodeBackend().setAppl(stream, flags, mask);
}
int32_t KIVAPI ZELSetHandle(int32_t stream, void* window) { return nodeBackend().setHandle(stream, window); }
int32_t KIVAPI DeallocateStream(int32_t stream) { return nodeBackend().deallocateStream(stream); }
int32_t KIVAPI SessionControl(int32_t stream, int32_t command, int32_t parameter) {
    return nodeBackend().sessionControl(stream, command, parameter);
}
// The backend has to set change to 1 for a real transition, as stateChange ignores every other
// value.
int32_t KIVAPI SessionState(int32_t stream, int32_t* state, int32_t* change) {
    return nodeBackend().sessionState(stream, state, change);
}
// No size is passed on: the backend must keep to 20 bytes by itself, and need not end the text
// with a NUL.
int32_t KIVAPI GetCallsign(int32_t stream, char* buffer) { return nodeBackend().getCallsign(stream, buffer); }
// The backend's count must fall to 0 once its messages are fetched, because receivedData calls
// again for as long as it is positive.
int32_t KIVAPI GetMsg(int32_t stream, uint8_t* buffer, int32_t* length, int32_t* count) {
    return nodeBackend().getMsg(stream, buffer, length, count);
}
int32_t KIVAPI GetRaw(int32_t stream, uint8_t* buffer, int32_t* length, int32_t* count) {
    return nodeBackend().getRaw(stream, buffer, length, count);
}
int32_t KIVAPI SendMsg(int32_t stream, const uint8_t* data, int32_t length) {
    return nodeBackend().sendMsg(stream, data, length);
}
// The first argument is a node port here, not a stream as in SendMsg, so the frame belongs to no
// channel.
int32_t KIVAPI SendRaw(int32_t nodePort, const uint8_t* frame, int32_t length) {
    return nodeBackend().sendRaw(nodePort, frame, length);
}
int32_t KIVAPI TXCount(int32_t stream) { return nodeBackend().txCount(stream); }
int32_t KIVAPI GetFreeBuffs(void) { return nodeBackend().getFreeBuffs(); }

} // extern "C"
