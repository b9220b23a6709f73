// Inside the native platform layer: the calls that the fault seam (native_seams.h) counts ask
// here first whether to fail.
#pragma once
#include "platform/linux/native_seams.h"

namespace plat {

// Counts one call of the calling thread; true when the seam has chosen it to fail.
bool faultHere();
// A session call (send, receive, wait): counts it for the calling thread as faultHere does,
// and for every thread together; true when either count has chosen it to fail.
bool sessionFaultHere();
// True once after failNextNativeCall(call), whatever the thread.
bool faultOfNext(NativeCall call);

} // namespace plat
