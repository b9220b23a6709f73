/*
 * The simulated node library's scripting calls, exported by the simulator's zel32.dll beside
 * the thirteen node functions (C calling convention, plain names), and linked directly in the
 * native build. Tests and the driver console use them; a real node library has none of them.
 *
 * Streams exist only when added; FindFreeStream gives the lowest one not taken, and SetAppl
 * takes it. Signals are "ZELWindowMessage" posted to the window the stream was given by
 * ZELSetHandle, with the stream as first parameter and bits 1 (frames), 2 (data), 4 (state).
 */
#ifndef ZEL32SIM_SIM_SCRIPT_H
#define ZEL32SIM_SIM_SCRIPT_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void SimReset(void); /* no streams, no calls recorded, 100 free buffers, demo off */
void SimAddStreams(int32_t first, int32_t count);
void SimSetStreamTaken(int32_t stream, int32_t taken);
void SimQueueFindFreeStream(int32_t answer); /* answered next, before the pool */

/* What SessionState and GetCallsign report next, without a signal. callsignBytes up to 20. */
void SimSetSession(int32_t stream, int32_t state, int32_t change, const char* callsign, int32_t callsignBytes);
void SimConnect(int32_t stream, const char* callsign); /* state 1, change 1, signal 4 */
void SimDisconnect(int32_t stream);                    /* state 0, change 1, signal 4 */
void SimSetAutoAnswer(int32_t on);                     /* SessionControl's requests are answered at once */

void SimQueueMessage(int32_t stream, const void* bytes, int32_t count); /* signal 2 */
/* Without a signal; GetMsg reports reportedLength and reportedCount (INT32_MIN: the natural ones). */
void SimQueueMessageAs(int32_t stream, const void* bytes, int32_t count, int32_t reportedLength, int32_t reportedCount);
void SimQueueFrame(int32_t stream, const void* bytes, int32_t count); /* MonitorBuffer layout; signal 1 */
void SimQueueFrameAs(int32_t stream, const void* bytes, int32_t count, int32_t reportedLength, int32_t reportedCount);
/* To every stream registered with flags 130, signalled; returns how many streams got it. */
int32_t SimMonitorFrame(const void* bytes, int32_t count);
void SimSignal(int32_t stream, uint32_t bits);
void SimSignalWindow(void* window, int32_t stream, uint32_t bits);

void SimSetTxCount(int32_t stream, int32_t count);
void SimSetFreeBuffers(int32_t count);

/* Every node call so far, as "Name(arguments)"; texts as "..." with \r and \xHH, frames in hex. */
int32_t SimCallCount(void);
/* Copies call `index` with a NUL; returns its full length, or -1 when there is no such call. */
int32_t SimCallText(int32_t index, char* buffer, int32_t size);
void SimClearCalls(void);

void* SimStreamWindow(int32_t stream);
int32_t SimStreamFlags(int32_t stream); /* 0 while not registered */
int32_t SimStreamMask(int32_t stream);

/* Demo for the driver console: connects answer at once with the station N0SIM-1, which answers
 * every line ("bye" ends the session), and a monitored frame arrives every framePeriodMs (at
 * least 100). Call SimDisableDemo before unloading the library. */
int32_t SimEnableDemo(int32_t framePeriodMs);
void SimDisableDemo(void);

#ifdef __cplusplus
}
#endif
#endif
