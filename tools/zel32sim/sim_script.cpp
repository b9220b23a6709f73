// The scripting calls over the simulator.
#include "tools/zel32sim/sim_script.h"

#include <cstring>

#include "tools/zel32sim/simulator.h"

using zel32::simulator;

extern "C" {

// All calls here act on the one object that simulator() returns, so what a script sets stays in
// force until it is changed or SimReset runs. Truth values cross this C interface as int32_t, with
// nonzero as true.
void SimReset(void) { simulator().reset(); }
void SimAddStreams(int32_t first, int32_t count) { simulator().addStreams(first, count); }
void SimSetStreamTaken(int32_t stream, int32_t taken) { simulator().setStreamTaken(stream, taken != 0); }
void SimQueueFindFreeStream(int32_t answer) { simulator().queueFindFreeStream(answer); }
// The length is passed beside the text, so a callsign that fills its field without a NUL can be
// scripted.
void SimSetSession(int32_t stream, int32_t state, int32_t change, const char* callsign, int32_t callsignBytes) {
    simulator().setSession(stream, state, change, callsign, callsignBytes);
}
void SimConnect(int32_t stream, const char* callsign) { simulator().connect(stream, callsign); }
void SimDisconnect(int32_t stream) { simulator().disconnect(stream); }
void SimSetAutoAnswer(int32_t on) { simulator().setAutoAnswer(on != 0); }
void SimQueueMessage(int32_t stream, const void* bytes, int32_t count) {
    simulator().queueMessage(stream, bytes, count, true);
}
// The reported values may differ from the real ones: 5 bytes queued with reportedLength 400 make
// GetMsg copy 5 bytes and report 400. The receiver learns of the item only by polling or by a
// later SimSignal.
void SimQueueMessageAs(int32_t stream, const void* bytes, int32_t count, int32_t reportedLength,
                       int32_t reportedCount) {
    simulator().queueMessage(stream, bytes, count, false, reportedLength, reportedCount);
}
void SimQueueFrame(int32_t stream, const void* bytes, int32_t count) {
    simulator().queueFrame(stream, bytes, count, true);
}
void SimQueueFrameAs(int32_t stream, const void* bytes, int32_t count, int32_t reportedLength, int32_t reportedCount) {
    simulator().queueFrame(stream, bytes, count, false, reportedLength, reportedCount);
}
int32_t SimMonitorFrame(const void* bytes, int32_t count) { return simulator().monitorFrame(bytes, count); }
void SimSignal(int32_t stream, uint32_t bits) { simulator().signal(stream, bits); }
// The window comes from the caller and not from the stream, so a signal can name a stream that was
// never added.
void SimSignalWindow(void* window, int32_t stream, uint32_t bits) { simulator().signalWindow(window, stream, bits); }
void SimSetTxCount(int32_t stream, int32_t count) { simulator().setTxCount(stream, count); }
void SimSetFreeBuffers(int32_t count) { simulator().setFreeBuffers(count); }

int32_t SimCallCount(void) { return static_cast<int32_t>(simulator().calls().size()); }

// With a text of 20 characters and size 8, 7 characters and the NUL are copied and 20 is returned,
// so a caller can see that the text was cut. A null buffer or a size of 0 just asks for the
// length.
int32_t SimCallText(int32_t index, char* buffer, int32_t size) {
    // A copy of the list, so `text` stays valid while other threads record calls.
    std::vector<std::string> calls = simulator().calls();
    if (index < 0 || index >= static_cast<int32_t>(calls.size())) return -1;
    const std::string& text = calls[static_cast<size_t>(index)];
    if (buffer && size > 0) {
        size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    return static_cast<int32_t>(text.size());
}

void SimClearCalls(void) { simulator().clearCalls(); }
void* SimStreamWindow(int32_t stream) { return simulator().streamWindow(stream); }
int32_t SimStreamFlags(int32_t stream) { return simulator().streamFlags(stream); }
int32_t SimStreamMask(int32_t stream) { return simulator().streamMask(stream); }
int32_t SimEnableDemo(int32_t framePeriodMs) { return simulator().enableDemo(framePeriodMs) ? 1 : 0; }
// Waits for the demo's thread to end when a demo is running.
void SimDisableDemo(void) { simulator().disableDemo(); }

} // extern "C"
