// The byte pattern that "probe --bytes N" prints: every byte value, CR and LF included,
// in an order that no line-end conversion or truncation could keep intact.
#pragma once
#include <cstddef>

namespace probe {
inline unsigned char patternByte(std::size_t i) { return static_cast<unsigned char>((i * 7 + 3) & 0xFF); }
} // namespace probe
