// Monitored frames from arbitrary bytes and reported lengths.
// Input: one mode byte; when it is even the reported length is the number of bytes that follow
// (as the node reports it), otherwise 4 bytes of reported length (little-endian, signed) come
// first. The remaining bytes are the buffer's contents. Bit 1 of the mode byte: the frame is
// decoded with a table of links in which its own link runs modulo 128.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zel/ax25_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zel::ax25;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const bool exact = (mode & 1) == 0;
    ++data, --size;
    int32_t reported = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
    if (!exact) {
        if (size < 4) return 0;
        uint32_t raw = 0;
        std::memcpy(&raw, data, 4);
        reported = static_cast<int32_t>(raw);
        data += 4, size -= 4;
    }
    // The decoder may read min(length, 500) bytes: a heap block of exactly that size, so that any
    // read past it is caught.
    const size_t readable = reported <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(reported), kMonitorBufferSize);
    std::vector<uint8_t> buffer(readable + (readable == 0 ? 1 : 0)); // never a null data()
    std::memcpy(buffer.data(), data, std::min(readable, size));

    LinkModes links;
    const bool withLinks = (mode & 2) != 0;
    if (withLinks && readable >= static_cast<size_t>(kMonitorFrameOffset + 14))
        links.noteExtended(linkKeyOf(buffer[kMonitorPortOffset], buffer.data() + kMonitorFrameOffset,
                                     buffer.data() + kMonitorFrameOffset + 7));

    KivFrameHeader header;
    int32_t offset = 0, count = 0;
    if (decodeMonitorFrame(buffer.data(), reported, &header, &offset, &count, withLinks ? &links : nullptr)) {
        if (offset < 22 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) != readable)
            __builtin_trap();
        // Every text ends inside its field.
        if (!std::memchr(header.source, 0, sizeof header.source) ||
            !std::memchr(header.destination, 0, sizeof header.destination) ||
            !std::memchr(header.via, 0, sizeof header.via) || !std::memchr(header.control, 0, sizeof header.control) ||
            !std::memchr(header.portText, 0, sizeof header.portText))
            __builtin_trap();
        if (header.port != 0 || header.pid < 0 || header.pid > 255 || (header.ui != 0 && header.ui != 1))
            __builtin_trap();
    } else if (offset != 0 || count != 0) {
        __builtin_trap();
    }
    return 0;
}
