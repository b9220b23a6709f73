// What the port's worker has asked of the system so far, where it can be counted (natively:
// the platform layer counts every thread's calls); under Wine it cannot, and the checks skip.
#pragma once

struct WorkerCalls {
    long waits = -1;             // waits on sockets ended (-1: not counted)
    long sendBufferQueries = -1; // SO_SNDBUF asked
    bool operator==(const WorkerCalls& o) const { return waits == o.waits && sendBufferQueries == o.sendBufferQueries; }
};

WorkerCalls workerCallsSoFar();
