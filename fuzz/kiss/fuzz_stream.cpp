// A TNC's byte stream from arbitrary bytes: deframed in pieces, each data frame decoded as a
// monitored AX.25 frame, the frames in order with one table of links.
// Input: one byte giving the piece size (1 to 256) the stream is fed in, one byte of maximum
// data size (in units of 16, 0 meaning the default), then the stream.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kiss/kiss_decode.h"
#include "kiss/kiss_encode.h"
#include "zel/ax25_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    const size_t maxData = data[1] == 0 ? kiss::kDefaultMaxData : static_cast<size_t>(data[1]) * 16;
    data += 2, size -= 2;

    kiss::Decoder decoder(maxData);
    std::vector<kiss::Frame> frames;
    for (size_t at = 0; at < size; at += piece) decoder.feed(data + at, std::min(piece, size - at), frames);
    const kiss::Counters& counters = decoder.counters();
    if (counters.frames != frames.size()) __builtin_trap();
    if (counters.skippedBytes > size) __builtin_trap();

    // The same stream whole gives the same frames.
    kiss::Decoder whole(maxData);
    std::vector<kiss::Frame> again;
    whole.feed(data, size, again);
    if (again.size() != frames.size()) __builtin_trap();

    zel::ax25::LinkModes links; // the frames are one channel's traffic, in order
    for (size_t i = 0; i < frames.size(); ++i) {
        const kiss::Frame& f = frames[i];
        if (f.data.size() > maxData || f.port > kiss::kMaxPort) __builtin_trap();
        if (f.data != again[i].data || f.port != again[i].port || f.command != again[i].command) __builtin_trap();
        if (f.command != kiss::Command::Data) continue;

        // What we would send for it comes back the same.
        std::vector<uint8_t> wire;
        if (!kiss::encodeData(f.port, f.data.data(), f.data.size(), wire)) __builtin_trap();
        kiss::Decoder echo(maxData);
        std::vector<kiss::Frame> echoed;
        echo.feed(wire.data(), wire.size(), echoed);
        if (echoed.size() != 1 || echoed[0].data != f.data || echoed[0].port != f.port) __builtin_trap();

        // The frame as the monitor sees it: the buffer's prefix, then the frame, at its exact size.
        const size_t length =
            std::min<size_t>(zel::ax25::kMonitorFrameOffset + f.data.size(), zel::ax25::kMonitorBufferSize);
        std::vector<uint8_t> buffer(length);
        buffer[zel::ax25::kMonitorPortOffset] = f.port;
        std::copy(f.data.begin(), f.data.begin() + (length - zel::ax25::kMonitorFrameOffset),
                  buffer.begin() + zel::ax25::kMonitorFrameOffset);
        KivFrameHeader header;
        int32_t offset = 0, count = 0;
        if (zel::ax25::decodeMonitorFrame(buffer.data(), static_cast<int32_t>(length), &header, &offset, &count,
                                          &links)) {
            if (offset < 22 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) != length)
                __builtin_trap();
            if (!std::memchr(header.control, 0, sizeof header.control)) __builtin_trap();
        }
    }
    return 0;
}
