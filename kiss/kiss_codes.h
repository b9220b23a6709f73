// The KISS protocol's framing bytes and frame types, shared by the encoder and the decoder.
// A frame on the wire is FEND, a type byte, the data (escaped), FEND. The type byte holds the
// TNC port in its high nibble and the command in its low nibble; 0xFF (return) stands alone.
#pragma once
#include <cstdint>

namespace kiss {

constexpr std::uint8_t kFend = 0xC0;  // frame end (and start)
constexpr std::uint8_t kFesc = 0xDB;  // frame escape: the next byte is TFEND or TFESC
constexpr std::uint8_t kTfend = 0xDC; // after FESC: a data byte 0xC0
constexpr std::uint8_t kTfesc = 0xDD; // after FESC: a data byte 0xDB

constexpr std::uint8_t kMaxPort = 15; // the port nibble

// The low nibble of the type byte. Data frames go both ways; the rest are the host's settings
// for the TNC (one value byte each).
enum class Command : std::uint8_t {
    Data = 0,
    TxDelay = 1,     // key-up delay, in units of 10 ms
    Persistence = 2, // p-persistence: transmit with probability (P+1)/256
    SlotTime = 3,    // time between channel checks, in units of 10 ms
    TxTail = 4,      // time the transmitter stays keyed after the frame, in units of 10 ms
    FullDuplex = 5,  // 0 half duplex (carrier sense), nonzero full duplex
    SetHardware = 6, // TNC-specific
    Return = 0xFF,   // leave KISS mode (the whole type byte, no port)
};

} // namespace kiss
