/*
 * Translates between XidParams and the bytes of an XID information field, in both directions.
 * Encoding writes the classes and options always and the numeric limits only when set, then fills
 * in the group length once the size is known. Decoding starts from the defaults and overwrites
 * what the field carries, walking it parameter by parameter within the group's bounds. Both
 * directions share the identifiers and bit masks.
 */
#include "ax25link/xid.h"

namespace ax25link {

namespace {
constexpr std::uint8_t kFormat = 0x82, kGroup = 0x80;
enum : std::uint8_t { kClasses = 2, kOptions = 3, kN1Rx = 6, kWindowRx = 8, kAckTimer = 9, kRetries = 10 };
// Classes of procedures, bits 1 (ABM) and 6/7 (half/full duplex), in the first byte sent.
constexpr std::uint32_t kAbm = 0x0100, kHalfDuplex = 0x2000, kFullDuplex = 0x4000;
// HDLC optional functions, 24 bits with bit 1 the low bit of the first byte sent.
constexpr std::uint32_t kRej = 0x020000, kSrej = 0x040000, kExtendedAddress = 0x800000, kModulo8 = 0x000400,
                        kModulo128 = 0x000800, kTest = 0x002000, kFcs16 = 0x008000, kSyncTx = 0x000002,
                        kMultiSrej = 0x000020, kSegmenter = 0x000040;

// Writes identifier, length and value, high byte first: the half-duplex classes value 0x2100 in 2
// bytes becomes 02 02 21 00.
void put(std::vector<std::uint8_t>& out, std::uint8_t id, std::uint32_t value, std::size_t bytes) {
    out.push_back(id);
    out.push_back(static_cast<std::uint8_t>(bytes));
    for (std::size_t i = bytes; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
} // namespace

std::vector<std::uint8_t> encodeXid(const XidParams& p) {
    std::vector<std::uint8_t> out{kFormat, kGroup, 0, 0}; // the group's length is filled in below
    put(out, kClasses, kAbm | (p.halfDuplex ? kHalfDuplex : kFullDuplex), 2);
    // With default parameters the options come to 0x82A402, sent as 03 03 82 A4 02.
    std::uint32_t options = kExtendedAddress | kTest | kFcs16 | kSyncTx | (p.modulo128 ? kModulo128 : kModulo8);
    if (p.rej) options |= kRej;
    if (p.srej) options |= kSrej;
    if (p.multiSrej) options |= kMultiSrej;
    if (p.segmenter) options |= kSegmenter;
    put(out, kOptions, options, 3);
    // The limits N1 goes out in bits, while XidParams holds bytes.
    if (p.n1Rx > 0) put(out, kN1Rx, static_cast<std::uint32_t>(p.n1Rx * 8), 2);
    if (p.windowRx > 0) put(out, kWindowRx, static_cast<std::uint32_t>(p.windowRx), 1);
    if (p.ackTimer > 0) put(out, kAckTimer, static_cast<std::uint32_t>(p.ackTimer), 2);
    if (p.retries > 0) put(out, kRetries, static_cast<std::uint32_t>(p.retries), 1);
    const std::size_t groupLength = out.size() - 4;
    out[2] = static_cast<std::uint8_t>(groupLength >> 8);
    out[3] = static_cast<std::uint8_t>(groupLength);
    return out;
}

bool decodeXid(const std::uint8_t* info, std::size_t length, XidParams& out) {
    // Resetting first keeps values of an earlier decode out of the result. After a false return,
    // out may still hold parameters read before the bad one.
    out = XidParams();
    if (length < 4 || info[0] != kFormat || info[1] != kGroup) return false;
    const std::size_t groupLength = static_cast<std::size_t>(info[2]) << 8 | info[3];
    // Bytes after the group are allowed and ignored.
    if (4 + groupLength > length) return false;
    std::size_t at = 4;
    const std::size_t end = 4 + groupLength;
    while (at < end) {
        if (at + 2 > end) return false;
        const std::uint8_t id = info[at], len = info[at + 1];
        at += 2;
        if (at + len > end) return false;
        std::uint32_t v = 0;
        // Only the first four bytes are gathered, but at moves past the whole value, so an
        // overlong parameter is skipped without losing step.
        for (std::size_t i = 0; i < len && i < 4; ++i) v = v << 8 | info[at + i];
        at += len;
        if (len == 0 || len > 4) continue; // nothing a link reads
        switch (id) {
        case kClasses:
            out.hasClasses = true;
            // Only the full-duplex bit is looked at; a value with neither duplex bit set reads as
            // half duplex.
            out.halfDuplex = (v & kFullDuplex) == 0;
            break;
        case kOptions:
            if (len != 3) break;
            out.hasOptions = true;
            out.rej = (v & kRej) != 0;
            out.srej = (v & kSrej) != 0;
            out.multiSrej = (v & kMultiSrej) != 0;
            out.modulo128 = (v & kModulo128) != 0;
            out.segmenter = (v & kSegmenter) != 0;
            break;
        case kN1Rx:
            // Bits to whole bytes: 2048 gives 256, and less than 8 gives 0, the same as not given.
            out.n1Rx = v / 8;
            break;
        case kWindowRx:
            out.windowRx = static_cast<int>(v);
            break;
        case kAckTimer:
            out.ackTimer = static_cast<int>(v);
            break;
        case kRetries:
            out.retries = static_cast<int>(v);
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace ax25link
