// Inside the native platform layer: the waker's descriptor, for a wait of the serial port's
// that watches the waker as well (serialReadOrWake). The waker is kept in sockets.cpp.
#pragma once

#include "platform/sockets.h"

namespace plat {

// The descriptor that becomes readable when the waker rings.
int wakerDescriptor(Waker* waker);

} // namespace plat
