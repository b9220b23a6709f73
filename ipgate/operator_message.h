// The operator's message boxes, titled "Socket", shown when a port cannot be opened.
#pragma once
#include <cstdint>

namespace ipgate {

constexpr uint32_t kStopIconOk = 0x10; // MB_ICONHAND | MB_OK

void ShowSocketMessage(uint32_t type, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace ipgate
