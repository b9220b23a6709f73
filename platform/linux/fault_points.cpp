// The native fault seam: numbers the calling thread's counted platform calls and fails the
// chosen one. State is per thread, so a driver's own threads never move the count of a test.
#include "platform/linux/fault_points.h"
#include "platform/linux/native_seams.h"

namespace plat {

namespace {
thread_local int tlsFailAt = 0;
thread_local int tlsCounted = 0;
thread_local bool tlsFailed = false;
} // namespace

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
