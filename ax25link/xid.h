// The information field of an XID frame (version 2.2 parameter negotiation): format 0x82,
// group 0x80, a two-byte group length, then parameters as identifier, length and a big-endian
// value. Only the parameters a link uses are read; others are skipped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ax25link {

struct XidParams {
    bool hasClasses = false;
    bool halfDuplex = true;
    bool hasOptions = false;
    bool rej = true, srej = false, multiSrej = false, modulo128 = false, segmenter = false;
    std::size_t n1Rx = 0; // information bytes per I frame the sender takes; 0: not given
    int windowRx = 0;     // I frames outstanding the sender takes; 0: not given
    int ackTimer = 0;     // ms; 0: not given
    int retries = 0;      // 0: not given
};

std::vector<std::uint8_t> encodeXid(const XidParams& p);
// False when the field is not an XID group or a parameter runs past its end; what is missing
// from a well-formed field stays "not given".
bool decodeXid(const std::uint8_t* info, std::size_t length, XidParams& out);

} // namespace ax25link
