// KISS frames to send to a TNC: data frames and the TNC's parameter commands, escaped and
// delimited. Standard library only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kiss/kiss_codes.h"

namespace kiss {

// Appends FEND, type byte (port << 4 | command), the escaped data, FEND to out. The type byte is
// escaped too (a data frame for port 12 has type 0xC0). False, with nothing appended, for a port
// above kMaxPort or command Return (see encodeReturn).
bool encodeFrame(std::uint8_t port, Command command, const std::uint8_t* data, std::size_t count,
                 std::vector<std::uint8_t>& out);

// A data frame: data is the AX.25 frame without its FCS.
inline bool encodeData(std::uint8_t port, const std::uint8_t* data, std::size_t count, std::vector<std::uint8_t>& out) {
    return encodeFrame(port, Command::Data, data, count, out);
}

// A parameter command (TxDelay to SetHardware) with its one value byte, units as kiss_codes.h
// gives them. False, nothing appended, for a bad port or for Data or Return.
bool encodeParameter(std::uint8_t port, Command command, std::uint8_t value, std::vector<std::uint8_t>& out);

// FEND 0xFF FEND: the TNC leaves KISS mode.
void encodeReturn(std::vector<std::uint8_t>& out);

// A time in milliseconds as the 10 ms units of TxDelay, SlotTime and TxTail, rounded to the
// nearest and held to 0..255.
std::uint8_t tensOfMilliseconds(int milliseconds);

} // namespace kiss
