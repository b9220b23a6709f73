/*
 * Wraps an AX.25 frame with its check sequence for sending, and checks and unwraps a received
 * datagram. Both directions run the same table-driven CRC over the frame bytes alone. A received
 * datagram ends in one verdict, which can then be turned into text or tallied.
 */
#include "axudp/axudp_datagram.h"

#include <array>

namespace axudp {

namespace {

// The CRC of each byte value, a bit at a time, once at compile time.
constexpr std::array<std::uint16_t, 256> makeTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        std::uint16_t crc = static_cast<std::uint16_t>(byte);
        // Each set low bit shifted out folds in the polynomial; byte 1 ends as 0x1189.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
        table[byte] = crc;
    }
    return table;
}
constexpr std::array<std::uint16_t, 256> kTable = makeTable();

} // namespace

std::uint16_t frameCheck(const std::uint8_t* data, std::size_t count) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF]);
    return static_cast<std::uint16_t>(crc ^ 0xFFFF);
}

bool encodeDatagram(const std::uint8_t* frame, std::size_t count, std::vector<std::uint8_t>& out,
                    std::size_t maxFrame) {
    if (count < kMinFrame || count > maxFrame) return false;
    const std::uint16_t fcs = frameCheck(frame, count);
    // Appends after whatever out already holds, so frame must not point into out: growing it could
    // move the bytes being copied.
    out.insert(out.end(), frame, frame + count);
    out.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
    out.push_back(static_cast<std::uint8_t>(fcs >> 8));
    return true;
}

Received decodeDatagram(const std::uint8_t* datagram, std::size_t count, std::size_t maxFrame) {
    Received r;
    // Under 17 bytes the verdict stays at its default, TooShort; this also keeps the subtraction
    // below from wrapping.
    if (count < kMinFrame + kFcsBytes) return r;
    const std::size_t frameBytes = count - kFcsBytes;
    // Tested before the FCS, so an overlong datagram counts as oversized whatever its last two
    // bytes are.
    if (frameBytes > maxFrame) {
        r.verdict = Verdict::Oversized;
        return r;
    }
    const std::uint16_t sent = static_cast<std::uint16_t>(datagram[frameBytes] | datagram[frameBytes + 1] << 8);
    if (frameCheck(datagram, frameBytes) != sent) {
        r.verdict = Verdict::BadFcs;
        return r;
    }
    r.verdict = Verdict::Frame;
    // Points into the caller's buffer, so the result is usable only while that buffer is kept
    // unchanged.
    r.frame = datagram;
    r.count = frameBytes;
    return r;
}

const char* verdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Frame: return "frame";
    case Verdict::TooShort: return "too short";
    case Verdict::Oversized: return "oversized";
    default: return "bad FCS";
    }
}

void Counters::count(Verdict verdict) {
    switch (verdict) {
    case Verdict::Frame: ++frames; break;
    case Verdict::TooShort: ++tooShort; break;
    case Verdict::Oversized: ++oversized; break;
    case Verdict::BadFcs: ++badFcs; break;
    }
}

} // namespace axudp
