/*
 * Masks an address down to its leading bits, byte by byte.
 */
#include "ipgate/ip_address.h"

#include <algorithm>

namespace ipgate {

IpAddress firstBits(const IpAddress& a, int32_t bits) {
    IpAddress out = a;
    for (int i = 0; i < 16; ++i) {
        // For 100 bits, byte 12 keeps 4: 0xFF00 >> 4 ends in 0xF0.
        const int32_t keep = std::clamp<int32_t>(bits - 8 * i, 0, 8);
        out.bytes[i] &= static_cast<uint8_t>(0xFF00u >> keep);
    }
    return out;
}

} // namespace ipgate
