// The native fault seam: numbers the calling thread's counted platform calls and fails the
// chosen one. State is per thread, so a driver's own threads never move the count of a test.
#include "platform/linux/fault_points.h"

#include <atomic>

namespace plat {

namespace {
thread_local int tlsFailAt = 0;
thread_local int tlsCounted = 0;
thread_local bool tlsFailed = false;
std::atomic<int> nextFailing{-1}; // a NativeCall, or -1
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

bool faultHere() {
    if (tlsFailAt <= 0) return false;
    if (++tlsCounted != tlsFailAt) return false;
    tlsFailed = true;
    return true;
}

} // namespace plat
