#include "framework/ip_text.h"

#include <algorithm>
#include <cstring>

#include "framework/ascii_text.h"

namespace kiv {

using plat::IpAddress;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = kiv::asciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Four decimal parts of one to three digits, each at most 255, and nothing else.
bool parseDotted(const char* p, std::size_t length, std::uint8_t (&out)[4]) {
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= length || p[at] != '.') return false;
            ++at;
        }
        int value = 0, digits = 0;
        // A fourth digit is read on purpose, so that "1000" fails the digit check below while
        // value stays at 9999 or less.
        while (at < length && digits < 4 && p[at] >= '0' && p[at] <= '9') {
            value = value * 10 + (p[at++] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        out[part] = static_cast<std::uint8_t>(value);
    }
    return at == length;
}

// Groups of one to four hexadecimal digits separated by ':', at most one "::" standing for one
// or more zero groups, and optionally a dotted IPv4 number as the last 32 bits.
bool parseIpv6(const char* p, std::size_t length, IpAddress& out) {
    std::uint16_t groups[8] = {};
    int count = 0, gapAt = -1;
    std::size_t at = 0;
    // A leading "::" is taken before the loop, because the loop refuses an empty group.
    if (length >= 2 && p[0] == ':' && p[1] == ':') {
        gapAt = 0;
        at = 2;
    } else if (length >= 1 && p[0] == ':') {
        return false;
    }
    while (at < length) {
        // A dotted tail takes the place of the last two groups.
        std::size_t end = at;
        while (end < length && p[end] != ':') ++end;
        if (std::find(p + at, p + end, '.') != p + end) {
            std::uint8_t v4[4];
            if (end != length || count > 6 || !parseDotted(p + at, end - at, v4)) return false;
            groups[count++] = static_cast<std::uint16_t>(v4[0] << 8 | v4[1]);
            groups[count++] = static_cast<std::uint16_t>(v4[2] << 8 | v4[3]);
            at = end;
            break;
        }
        // The count check keeps the write to groups in bounds. The empty-group check also refuses
        // ":::", whose third colon arrives here as a group without characters.
        if (end == at || end - at > 4 || count >= 8) return false;
        std::uint16_t value = 0;
        for (std::size_t i = at; i < end; ++i) {
            const int h = hexValue(p[i]);
            if (h < 0) return false;
            value = static_cast<std::uint16_t>(value << 4 | h);
        }
        groups[count++] = value;
        at = end;
        if (at == length) break;
        ++at; // the ':'
        if (at < length && p[at] == ':') {
            if (gapAt >= 0) return false; // a second "::"
            // Groups from this index on belong after the gap.
            gapAt = count;
            ++at;
        } else if (at == length) {
            return false; // a single ':' at the end
        }
    }
    // Without a gap all eight groups must be written out; with one, at most seven, as "::" stands
    // for at least one.
    if (gapAt < 0 ? count != 8 : count > 7) return false;
    IpAddress a{};
    const int tail = gapAt < 0 ? 0 : count - gapAt;
    for (int i = 0; i < count; ++i) {
        // Groups after the gap are aligned to the end. For "2001:db8::1" count is 3, gapAt 2 and
        // tail 1, so groups 0 and 1 keep their slots and group 2 goes to slot 8 - 1 + 0 = 7; the
        // slots between stay zero.
        const int slot = gapAt < 0 || i < gapAt ? i : 8 - tail + (i - gapAt);
        a.bytes[2 * slot] = static_cast<std::uint8_t>(groups[i] >> 8);
        a.bytes[2 * slot + 1] = static_cast<std::uint8_t>(groups[i]);
    }
    out = a;
    return true;
}

} // namespace

std::string addressText(const IpAddress& a) {
    if (plat::isIpv4(a))
        return std::to_string(a.bytes[12]) + "." + std::to_string(a.bytes[13]) + "." + std::to_string(a.bytes[14]) +
               "." + std::to_string(a.bytes[15]);
    std::uint16_t groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
    int bestAt = -1, bestLength = 1; // a single zero group is not shortened
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        // The strict comparison keeps the first of equal runs.
        if (j - i > bestLength) {
            bestAt = i;
            bestLength = j - i;
        }
        i = j;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i == bestAt) {
            text += "::";
            // The loop's own increment passes the last group of the run.
            i += bestLength - 1;
            continue;
        }
        // No separator follows "::", which already ends in a colon.
        if (!text.empty() && text.back() != ':') text += ':';
        bool digits = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int nibble = groups[i] >> shift & 0xF;
            // Leading zeros are dropped, but the last digit is always written, so a zero group
            // reads "0".
            if (nibble || digits || shift == 0) {
                text += kHex[nibble];
                digits = true;
            }
        }
    }
    return text;
}

bool parseAddress(const char* text, std::size_t length, IpAddress& out) {
    if (std::find(text, text + length, ':') != text + length) return parseIpv6(text, length, out);
    std::uint8_t v4[4];
    if (!parseDotted(text, length, v4)) return false;
    std::uint32_t netOrder;
    // Copying the bytes as they stand gives network order whatever the machine's byte order.
    std::memcpy(&netOrder, v4, 4);
    out = plat::ipv4Address(netOrder);
    return true;
}

} // namespace kiv
