// Building unconnected AX.25 frames (UI, PID 0xF0) from the host's frame header.
#include "zel/ax25_encode.h"

#include <cstring>

#include "framework/ascii_text.h"

namespace zel::ax25 {

namespace {

constexpr int32_t kAddressSize = 7;
constexpr size_t kCallsignChars = 6;
constexpr size_t kViaField = sizeof(KivFrameHeader::via);
constexpr size_t kPortNumberAt = 5; // the port number is read from the token's sixth character
constexpr int32_t kMaxInfoCount = 256;
constexpr uint8_t kControlUi = 0x03;
constexpr uint8_t kPidNoLayer3 = 0xF0;

// Length of the text in a field that may lack its NUL.
size_t boundedLength(const char* field, size_t size) {
    const void* nul = std::memchr(field, '\0', size);
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : size;
}

// Whether the token starts with "PORT" in any mix of case. Tokens end at a NUL or at textEnd.
bool isPortToken(const char* token, size_t size) {
    static const char kPort[] = "PORT";
    if (size < 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if (kiv::asciiUpper(token[i]) != kPort[i]) return false;
    return true;
}

} // namespace

void encodeAddress(const char* text, size_t fieldSize, uint8_t out[7], bool last) {
    size_t at = 0;
    for (size_t i = 0; i < kCallsignChars; ++i) {
        if (at < fieldSize && kiv::isAsciiLetterOrDigit(text[at])) {
            out[i] = static_cast<uint8_t>(text[at] << 1);
            ++at;
        } else {
            out[i] = 0x40; // a blank, shifted
        }
    }
    int32_t ssid = 0;
    if (at < fieldSize && text[at] == '-') ssid = kiv::readAsciiDecimal(text + at + 1, fieldSize - at - 1).value & 0x0F;
    out[6] = static_cast<uint8_t>(((ssid | 0x30) << 1) | (last ? 1 : 0));
}

int32_t buildUnprotoFrame(KivFrameHeader* header, const uint8_t* info, int32_t count, int32_t defaultNodePort,
                          uint8_t out[kUnprotoBufferSize], int32_t* nodePort) {
    *nodePort = defaultNodePort;
    if (!header || !info || count < 1 || count > kMaxInfoCount) return kUnprotoRefused;

    // Split via in place: the first blank after each token becomes a NUL. The text ends at its
    // NUL or at the end of the field; nothing after that is read or written.
    char* via = header->via;
    const size_t viaEnd = boundedLength(via, kViaField);
    size_t tokenAt[kViaField / 2 + 1];
    size_t tokens = 0;
    for (size_t i = 0; i < viaEnd;) {
        if (via[i] == ' ') {
            ++i;
            continue;
        }
        tokenAt[tokens++] = i;
        while (i < viaEnd && via[i] != ' ') ++i;
        if (i < viaEnd) via[i++] = '\0';
    }

    size_t first = 0;
    if (tokens > 0 && isPortToken(via + tokenAt[0], viaEnd - tokenAt[0])) {
        // Read across the NUL that replaced the blank after the token, as far as the text goes.
        const size_t from = tokenAt[0] + kPortNumberAt;
        *nodePort = from < viaEnd ? kiv::readAsciiDecimal(via + from, viaEnd - from).value : 0;
        first = 1;
    }
    const size_t digipeaters = tokens - first;
    if (digipeaters > static_cast<size_t>(kMaxDigipeaters)) return kUnprotoRefused;

    encodeAddress(header->destination, sizeof header->destination, out, false);
    encodeAddress(header->source, sizeof header->source, out + kAddressSize, digipeaters == 0);
    int32_t at = 2 * kAddressSize;
    for (size_t t = first; t < tokens; ++t) {
        encodeAddress(via + tokenAt[t], viaEnd - tokenAt[t], out + at, t + 1 == tokens);
        at += kAddressSize;
    }
    out[at++] = kControlUi;
    out[at++] = kPidNoLayer3;
    const int32_t infoCount = count > kMaxUnprotoInfo ? kMaxUnprotoInfo : count;
    std::memcpy(out + at, info, static_cast<size_t>(infoCount));
    return at + infoCount;
}

} // namespace zel::ax25
