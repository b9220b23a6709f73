/*
 * Returns the defaults, -1 in both fields, so two results compare equal.
 */
#include "tests/scenarios/ipgate/worker_calls.h"

WorkerCalls workerCallsSoFar() { return WorkerCalls{}; }
