// The native fault seam: numbers the calling thread's counted platform calls and fails the
// chosen one. That state is per thread, so a driver's own threads never move the count of a
// test; the session's calls are also numbered across every thread, to reach the worker's.
#include "platform/linux/fault_points.h"

#include <atomic>

namespace plat {

namespace {
thread_local int tlsFailAt = 0;
thread_local int tlsCounted = 0;
thread_local bool tlsFailed = false;
std::atomic<int> nextFailing{-1}; // a NativeCall, or -1
std::atomic<int> sessionFailAt{0};
std::atomic<int> sessionCounted{0};
std::atomic<bool> sessionFailed{false};
} // namespace

void failNextNativeCall(NativeCall call) { nextFailing = static_cast<int>(call); }

bool faultOfNext(NativeCall call) {
    int expected = static_cast<int>(call);
    return nextFailing.compare_exchange_strong(expected, -1);
}

void setNativeFailureAt(int n) {
    tlsFailAt = n;
    tlsCounted = 0;
    tlsFailed = false;
}

int nativeCountedCalls() { return tlsCounted; }
bool nativeFailureHappened() { return tlsFailed; }

void setNativeSessionFailureAt(int n) {
    sessionFailAt = 0; // no call of another thread is chosen while the count starts again
    sessionCounted = 0;
    sessionFailed = false;
    sessionFailAt = n;
}

int nativeSessionCalls() { return sessionCounted; }
bool nativeSessionFailureHappened() { return sessionFailed; }

bool sessionFaultHere() {
    if (faultHere()) return true;
    const int at = sessionFailAt;
    if (at <= 0 || sessionCounted.fetch_add(1) + 1 != at) return false;
    sessionFailed = true;
    return true;
}

bool faultHere() {
    if (tlsFailAt <= 0) return false;
    if (++tlsCounted != tlsFailAt) return false;
    tlsFailed = true;
    return true;
}

} // namespace plat
