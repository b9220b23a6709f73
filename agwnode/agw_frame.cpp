/*
 * Turns frames into the engine's wire bytes and cuts the engine's byte stream back into frames.
 * encodeFrame appends one header and its data to the caller's buffer; feed collects bytes in
 * pending_ and hands out a frame once its header and data are complete, so it does not matter how
 * the stream was split on arrival. Numbers are built by byte shifts, so the machine's byte order
 * and alignment play no part.
 */
#include "agwnode/agw_frame.h"

#include <cstring>

namespace agw {

namespace {

void putCall(std::uint8_t* field, const std::string& call) {
    // Nine characters at most: the engine forces the tenth byte to NUL.
    std::size_t n = call.size() < kCallField - 1 ? call.size() : kCallField - 1;
    std::memcpy(field, call.data(), n);
}

// A field filled through its ninth byte needs no NUL, because the tenth byte is not looked at.
std::string getCall(const std::uint8_t* field) {
    std::size_t n = 0;
    while (n < kCallField - 1 && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

void putU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t getU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

bool encodeFrame(const Frame& frame, std::vector<std::uint8_t>& out) {
    if (frame.data.size() > kMaxSendData) return false;
    // Zeroing supplies the reserved bytes and the NUL padding that putCall leaves to its caller.
    std::uint8_t header[kHeaderBytes] = {};
    header[0] = frame.port;
    header[4] = static_cast<std::uint8_t>(frame.kind);
    header[6] = frame.pid;
    putCall(header + 8, frame.from);
    putCall(header + 18, frame.to);
    putU32(header + 28, static_cast<std::uint32_t>(frame.data.size()));
    out.insert(out.end(), header, header + kHeaderBytes);
    out.insert(out.end(), frame.data.begin(), frame.data.end());
    return true;
}

std::string dataText(const Frame& frame) {
    std::size_t n = 0;
    while (n < frame.data.size() && frame.data[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(frame.data.data()), n);
}

bool FrameReader::feed(const std::uint8_t* bytes, std::size_t count, std::vector<Frame>& out) {
    pending_.insert(pending_.end(), bytes, bytes + count);
    std::size_t at = 0;
    while (pending_.size() - at >= kHeaderBytes) {
        const std::uint8_t* h = pending_.data() + at;
        std::uint32_t length = getU32(h + 28);
        // Tested before waiting for the data, or a nonsense length would stall the reader. This
        // return skips the erase, so frames already handed out stay in pending_ until reset.
        if (length > kMaxReceiveData) return false;
        if (pending_.size() - at < kHeaderBytes + length) break;
        Frame f;
        f.port = h[0];
        f.kind = static_cast<char>(h[4]);
        f.pid = h[6];
        f.from = getCall(h + 8);
        f.to = getCall(h + 18);
        f.data.assign(h + kHeaderBytes, h + kHeaderBytes + length);
        out.push_back(std::move(f));
        at += kHeaderBytes + length;
    }
    // A partial frame stays for the next call: 50 bytes starting with a frame of 4 data bytes
    // leave 10.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

} // namespace agw
