// Decoding of monitored AX.25 frames (addresses, digipeater list, control field, PID).
#include "zel/ax25_decode.h"

#include <cstring>

#include "framework/ascii_text.h"

namespace zel::ax25 {

namespace {

constexpr int32_t kAddressSize = 7;
constexpr size_t kViaChars = sizeof(KivFrameHeader::via) - 1; // 81 characters and a NUL

constexpr uint8_t kExtensionBit = 0x01; // SSID byte: last address of the field
constexpr uint8_t kHighBit = 0x80;      // SSID byte: command/response, or has-been-repeated
constexpr uint8_t kPollFinalBit = 0x10; // control byte

// Appends text to via when the whole of it fits; returns whether it did.
bool appendWhole(char* via, size_t& used, const char* text, size_t length) {
    if (used + length > kViaChars) return false;
    std::memcpy(via + used, text, length);
    used += length;
    via[used] = '\0';
    return true;
}

// The control-field text of a one-byte control field without its marker; empty for a U frame
// that is not in the table. Sets *ui for a UI frame.
void controlText(uint8_t control, char* text, int32_t* ui) {
    const char nr = static_cast<char>('0' + ((control >> 5) & 7));
    const char ns = static_cast<char>('0' + ((control >> 1) & 7));
    text[0] = '\0';
    if ((control & 0x01) == 0) { // I frame
        text[0] = 'I';
        text[1] = nr;
        text[2] = ns;
        text[3] = '\0';
        return;
    }
    if ((control & 0x02) == 0) { // S frame: the low four bits are 0x1, 0x5, 0x9 or 0xD
        const char* name = "";
        switch (control & 0x0F) {
        case 0x1:
            name = "RR";
            break;
        case 0x5:
            name = "RNR";
            break;
        case 0x9:
            name = "REJ";
            break;
        default:
            break; // 0xD has no name; N(R) stands alone
        }
        const size_t n = std::strlen(name);
        std::memcpy(text, name, n);
        text[n] = nr;
        text[n + 1] = '\0';
        return;
    }
    const char* name = ""; // U frame
    switch (control & 0xEC) {
    case 0x00:
        name = "UI";
        *ui = 1;
        break;
    case 0x0C:
        name = "DM";
        break;
    case 0x2C:
        name = "SABM";
        break;
    case 0x40:
        name = "DISC";
        break;
    case 0x60:
        name = "UA";
        break;
    case 0x84:
        name = "FRMR";
        break;
    case 0x6C:
        name = "SABME";
        break;
    case 0xAC:
        name = "XID";
        break;
    case 0xE0:
        name = "TEST";
        break;
    default:
        break;
    }
    std::strcpy(text, name);
}

// Writes n (0 to 127) in decimal at text; returns the characters written.
size_t writeNumber(char* text, unsigned n) {
    size_t i = 0;
    if (n >= 100) text[i++] = static_cast<char>('0' + n / 100);
    if (n >= 10) text[i++] = static_cast<char>('0' + n / 10 % 10);
    text[i++] = static_cast<char>('0' + n % 10);
    return i;
}

// The text of a two-byte control field (an I or S frame of a modulo-128 link) without its
// marker: N(R) and N(S) run to 127, so "I", N(R), "." and N(S) ("I12.100"); "RR", "RNR", "REJ"
// or "SREJ" and N(R). The first byte holds the frame type and N(S), the second N(R) in bits 1
// to 7 and the poll/final bit in bit 0.
void extendedControlText(uint8_t first, uint8_t second, char* text) {
    const unsigned nr = second >> 1;
    size_t n = 0;
    if ((first & 0x01) == 0) {
        text[n++] = 'I';
        n += writeNumber(text + n, nr);
        text[n++] = '.';
        n += writeNumber(text + n, first >> 1);
    } else {
        static const char* const kNames[4] = {"RR", "RNR", "REJ", "SREJ"};
        const char* name = kNames[(first >> 2) & 3];
        const size_t length = std::strlen(name);
        std::memcpy(text, name, length);
        n = length;
        n += writeNumber(text + n, nr);
    }
    text[n] = '\0';
}

// "+", "-", "^" or "v" for a version 2 frame by its poll/final bit and the destination's
// command/response bit; "!" or nothing for an older frame by its poll/final bit alone.
const char* marker(bool version2, bool pollFinal, bool command) {
    if (version2) {
        if (pollFinal) return command ? "+" : "-";
        return command ? "^" : "v";
    }
    return pollFinal ? "!" : "";
}

// "{port %d}" for a node port 0 to 127, without the cost of a formatted print per frame.
void writePortText(char* text, unsigned port) {
    static const char kPrefix[] = "{port ";
    std::memcpy(text, kPrefix, sizeof kPrefix - 1);
    size_t n = sizeof kPrefix - 1;
    n += writeNumber(text + n, port);
    text[n++] = '}';
    text[n] = '\0';
}

} // namespace

uint8_t decodeCallsign(const uint8_t addr[7], char* text) {
    size_t n = 0;
    for (int i = 0; i < 6; ++i) {
        const unsigned c = addr[i] >> 1;
        if (kiv::isAsciiLetterOrDigit(static_cast<char>(c))) text[n++] = static_cast<char>(c);
    }
    const unsigned ssid = (addr[6] >> 1) & 0x0F;
    if (ssid != 0) {
        text[n++] = '-';
        if (ssid >= 10) {
            text[n++] = '1';
            text[n++] = static_cast<char>('0' + (ssid - 10));
        } else {
            text[n++] = static_cast<char>('0' + ssid);
        }
    }
    text[n] = '\0';
    return addr[6];
}

bool decodeMonitorFrame(const uint8_t* buffer, int32_t length, KivFrameHeader* out, int32_t* infoOffset,
                        int32_t* infoLength, LinkModes* links) {
    std::memset(out, 0, sizeof *out);
    *infoOffset = 0;
    *infoLength = 0;
    if (length > kMonitorBufferSize) length = kMonitorBufferSize;

    // Both addresses must be there. Compared before subtracting: a length near INT32_MIN must
    // not wrap around.
    if (!buffer || length < kMonitorFrameOffset + 2 * kAddressSize) return false;
    int32_t remaining = length - (kMonitorFrameOffset + 2 * kAddressSize);

    writePortText(out->portText, buffer[kMonitorPortOffset] & 0x7F);

    const uint8_t destinationSsid = decodeCallsign(buffer + kMonitorFrameOffset, out->destination);
    const uint8_t sourceSsid = decodeCallsign(buffer + kMonitorFrameOffset + kAddressSize, out->source);
    const bool version2 = ((destinationSsid ^ sourceSsid) & kHighBit) != 0;

    int32_t at = kMonitorFrameOffset + 2 * kAddressSize;
    if ((sourceSsid & kExtensionBit) == 0) {
        size_t viaUsed = 0;
        bool viaFull = false;
        for (;;) {
            remaining -= kAddressSize;
            if (remaining < 1) return false; // no byte left for the control field
            char call[10];
            const uint8_t ssid = decodeCallsign(buffer + at, call);
            const bool last = (ssid & kExtensionBit) != 0;
            // The next digipeater's has-been-repeated bit; a next address that is not all there
            // fails the length test on the next round, so it need not be read.
            const bool nextPresent = !last && remaining - kAddressSize >= 1;
            const bool nextRepeated = nextPresent && (buffer[at + kAddressSize + 6] & kHighBit) != 0;
            at += kAddressSize;
            const size_t callLength = std::strlen(call);
            if (callLength > 0 && !viaFull) {
                char entry[12];
                size_t n = callLength;
                std::memcpy(entry, call, n);
                if ((ssid & kHighBit) && (last || !nextRepeated)) entry[n++] = '*';
                entry[n++] = ' ';
                viaFull = !appendWhole(out->via, viaUsed, entry, n);
            }
            if (last) break;
        }
    }

    if (remaining == 0) return false; // no control field
    const uint8_t control = buffer[at++];
    --remaining;
    const bool uFrame = (control & 0x03) == 0x03;
    const bool sFrame = (control & 0x03) == 0x01;
    LinkKey key{};
    if (links)
        key = linkKeyOf(buffer[kMonitorPortOffset], buffer + kMonitorFrameOffset,
                        buffer + kMonitorFrameOffset + kAddressSize);
    bool pollFinal = (control & kPollFinalBit) != 0;
    if (uFrame) {
        controlText(control, out->control, &out->ui);
        if (links) links->noteUFrame(key, control);
    } else {
        // An S frame carries no information: one byte after its control byte can only be the
        // second byte of a two-byte control field.
        const bool onlyFitsTwo = sFrame && remaining == 1;
        if (onlyFitsTwo && links) links->noteExtended(key);
        if (remaining >= 1 && (onlyFitsTwo || (links && links->extended(key)))) {
            const uint8_t second = buffer[at++];
            --remaining;
            extendedControlText(control, second, out->control);
            pollFinal = (second & 0x01) != 0;
        } else {
            controlText(control, out->control, &out->ui);
        }
    }
    std::strcat(out->control, marker(version2, pollFinal, (destinationSsid & kHighBit) != 0));

    if ((control & 0x01) == 0 || (control & 0xEF) == 0x03) { // I and UI frames carry a PID
        --remaining;
        if (remaining < 0) return false;
        out->pid = buffer[at++];
    }

    *infoOffset = at;
    *infoLength = remaining;
    return true;
}

} // namespace zel::ax25
