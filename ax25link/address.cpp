/*
 * Converts a station address between text, the Address struct and the seven bytes sent on air.
 * Both readers fill a local Address and assign it to the caller's only after the last check, so
 * rejected input leaves the caller's value as it was.
 */
#include "ax25link/address.h"

#include <cstring>

namespace ax25link {

namespace {
bool callChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
} // namespace

std::string Address::text() const {
    std::string t(call);
    if (ssid != 0) t += "-" + std::to_string(ssid);
    return t;
}

bool Address::operator==(const Address& o) const { return ssid == o.ssid && std::strcmp(call, o.call) == 0; }

bool parseAddress(const std::string& text, Address& out) {
    Address a;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != '-'; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // The length test comes before the write: at most call[0] to call[5] are filled, and
        // call[6] stays NUL for strlen and strcmp.
        if (!callChar(c) || i >= 6) return false;
        a.call[i] = c;
    }
    if (i == 0) return false;
    if (i < text.size()) { // "-" and the SSID
        std::string digits = text.substr(i + 1);
        if (digits.empty() || digits.size() > 2) return false;
        int ssid = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            ssid = ssid * 10 + (c - '0');
        }
        if (ssid > 15) return false;
        a.ssid = static_cast<std::uint8_t>(ssid);
    }
    out = a;
    return true;
}

void encodeAddress(const Address& a, bool topBit, bool last, std::uint8_t out[7]) {
    std::size_t n = std::strlen(a.call);
    for (std::size_t i = 0; i < 6; ++i)
        out[i] = static_cast<std::uint8_t>((i < n ? static_cast<std::uint8_t>(a.call[i]) : ' ') << 1);
    // SSID 7 in the last entry with topBit clear gives 0x60 | 0x0E | 1 = 0x6F.
    out[6] = static_cast<std::uint8_t>(0x60 | (a.ssid & 0x0F) << 1 | (topBit ? 0x80 : 0) | (last ? 1 : 0));
}

bool decodeAddress(const std::uint8_t in[7], Address& out) {
    Address a;
    std::size_t n = 0;
    bool ended = false;
    for (std::size_t i = 0; i < 6; ++i) {
        char c = static_cast<char>(in[i] >> 1);
        // A blank arrives as 0x40. Once one is seen, a later letter or digit fails, so padding
        // inside a callsign is rejected.
        if (c == ' ') {
            ended = true;
            continue;
        }
        if (ended || !callChar(c) || (in[i] & 1)) return false;
        a.call[n++] = c;
    }
    if (n == 0) return false;
    a.ssid = static_cast<std::uint8_t>(in[6] >> 1 & 0x0F);
    out = a;
    return true;
}

} // namespace ax25link
