// What reaches the node driver's hidden window from the node and its timer.
#pragma once
#include <cstdint>

#include "framework/driver_port.h"
#include "platform/windowing.h"

namespace zel {

std::intptr_t nodeWindowProc(plat::Window window, uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// The lowest channel 1..N holding the stream, or -1.
int32_t channelOfStream(kiv::DriverPort* port, int32_t stream);

} // namespace zel
