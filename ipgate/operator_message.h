// The operator's message boxes, titled "Socket", shown when a port cannot be opened or its
// settings file has lines it cannot use.
#pragma once
#include <cstdint>

namespace ipgate {

constexpr uint32_t kStopIconOk = 0x10;    // MB_ICONHAND | MB_OK
constexpr uint32_t kWarningIconOk = 0x30; // MB_ICONEXCLAMATION | MB_OK

void ShowSocketMessage(uint32_t type, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace ipgate
