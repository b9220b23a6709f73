// Inside the Win32 platform layer: the waker's event, for a wait of the serial port's that
// watches the waker as well (serialReadOrWake). The waker is kept in sockets.cpp.
#pragma once
#include <windows.h>

#include "platform/sockets.h"

namespace plat {

// A manual-reset event that is set while the waker has rung and not been drained.
HANDLE wakerEvent(Waker* waker);

} // namespace plat
