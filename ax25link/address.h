// Station addresses of the link layer: a callsign of one to six letters and digits and an SSID
// from 0 to 15, as text ("N0AAA-7") and as the seven bytes of an AX.25 address field.
#pragma once
#include <cstdint>
#include <string>

namespace ax25link {

struct Address {
    char call[7] = {}; // upper case, NUL-terminated, no padding
    std::uint8_t ssid = 0;

    // "N0AAA" or "N0AAA-7".
    std::string text() const;
    bool operator==(const Address& o) const;
    bool operator!=(const Address& o) const { return !(*this == o); }
};

// The address a text names: its letters and digits (case ignored), optionally "-" and an SSID
// from 0 to 15. False for anything else (empty, too long, other characters).
bool parseAddress(const std::string& text, Address& out);

// The seven bytes of an address field entry: the callsign shifted left by one and padded with
// blanks, then 0x60 | SSID << 1, plus topBit << 7 (command/response or has-been-repeated) and the
// extension bit when last.
void encodeAddress(const Address& a, bool topBit, bool last, std::uint8_t out[7]);

// The address in seven bytes of an address field; false when a callsign byte is not a letter or
// digit shifted left (blanks count only at the end) or the callsign is empty.
bool decodeAddress(const std::uint8_t in[7], Address& out);

} // namespace ax25link
