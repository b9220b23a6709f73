/*
 * Takes a snapshot of two platform call counters; equal snapshots mean neither total differs
 * between them.
 */
#include "platform/linux/native_seams.h"
#include "tests/scenarios/ipgate/worker_calls.h"

WorkerCalls workerCallsSoFar() {
    WorkerCalls c;
    c.waits = plat::nativeCallsMade(plat::CountedCall::WaitSockets);
    c.sendBufferQueries = plat::nativeCallsMade(plat::CountedCall::GetSendBufferSize);
    return c;
}
