// UI frames from arbitrary host records: any 144-byte FrameHeader, any information count.
// Input: 144 bytes of header, 4 bytes of count and 4 bytes of default node port (little-endian,
// signed), then the information bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zel/ax25_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zel::ax25;
    constexpr size_t kHeaderSize = sizeof(KivFrameHeader);
    if (size < kHeaderSize + 8) return 0;
    // The record and the frame buffer on the heap at their exact sizes: any access past them is
    // caught.
    auto* header = static_cast<KivFrameHeader*>(std::malloc(kHeaderSize));
    auto* out = static_cast<uint8_t*>(std::malloc(kUnprotoBufferSize));
    std::memcpy(header, data, kHeaderSize);
    KivFrameHeader before;
    std::memcpy(&before, header, kHeaderSize);
    int32_t count = 0, defaultPort = 0;
    std::memcpy(&count, data + kHeaderSize, 4);
    std::memcpy(&defaultPort, data + kHeaderSize + 4, 4);
    // Exactly count information bytes when the count is one the host may pass, else one byte.
    const size_t infoSize = (count >= 1 && count <= 256) ? static_cast<size_t>(count) : 1;
    std::vector<uint8_t> info(infoSize);
    std::memcpy(info.data(), data + kHeaderSize + 8, std::min(infoSize, size - kHeaderSize - 8));

    int32_t nodePort = 0;
    const int32_t length = buildUnprotoFrame(header, info.data(), count, defaultPort, out, &nodePort);
    if (length != kUnprotoRefused) {
        const int32_t infoCount = std::min(count, kMaxUnprotoInfo);
        const int32_t addressBytes = length - 2 - infoCount;
        if (count < 1 || addressBytes < 14 || addressBytes % 7 != 0 || addressBytes > 14 + 7 * kMaxDigipeaters)
            __builtin_trap();
        for (int32_t a = 6; a < addressBytes; a += 7) // extension bit on the last address only
            if ((out[a] & 1) != (a == addressBytes - 1 ? 1 : 0)) __builtin_trap();
        if (out[addressBytes] != 0x03 || out[addressBytes + 1] != 0xF0) __builtin_trap();
        if (std::memcmp(out + addressBytes + 2, info.data(), static_cast<size_t>(infoCount)) != 0) __builtin_trap();
    }
    // Only via changes, and only blanks that became NULs.
    const auto* was = reinterpret_cast<const uint8_t*>(&before);
    const auto* now = reinterpret_cast<const uint8_t*>(header);
    for (size_t i = 0; i < kHeaderSize; ++i) {
        if (was[i] == now[i]) continue;
        const bool inVia = i >= offsetof(KivFrameHeader, via) && i < offsetof(KivFrameHeader, via) + sizeof before.via;
        if (!inVia || was[i] != ' ' || now[i] != 0) __builtin_trap();
    }
    std::free(out);
    std::free(header);
    return 0;
}
