// AX.25 frames in UDP datagrams, as node programs exchange them: each datagram is one frame (the
// address field to the last information byte) followed by its 16-bit FCS, low byte first. No
// HDLC flags, no bit stuffing, no KISS. Standard library only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace axudp {

// Two addresses and a control byte: the shortest frame there is.
constexpr std::size_t kMinFrame = 15;
// The longest frame taken when the caller names no maximum: as a KISS TNC's (eight digipeaters,
// two control bytes, the PID and 2048 information bytes, with room to spare).
constexpr std::size_t kDefaultMaxFrame = 2200;
constexpr std::size_t kFcsBytes = 2;

// The frame check sequence of AX.25 (CRC-16/X.25: reflected polynomial 0x8408, initial 0xFFFF,
// final XOR 0xFFFF). "123456789" gives 0x906E.
std::uint16_t frameCheck(const std::uint8_t* data, std::size_t count);

// Appends the datagram that carries a frame: the frame, then its FCS low byte first. False, with
// nothing appended, for a frame shorter than kMinFrame or longer than maxFrame, which no peer
// would take.
bool encodeDatagram(const std::uint8_t* frame, std::size_t count, std::vector<std::uint8_t>& out,
                    std::size_t maxFrame = kDefaultMaxFrame);

// What a received datagram is: a frame, or the reason it is dropped.
enum class Verdict : std::uint8_t {
    Frame,     // the datagram's first count - 2 bytes
    TooShort,  // not even a frame of kMinFrame bytes and its FCS
    Oversized, // a frame longer than the maximum (also a datagram cut to the receive buffer)
    BadFcs,    // the FCS does not match: the bytes were changed or it is not AX.25 at all
};
const char* verdictText(Verdict verdict);

struct Received {
    Verdict verdict = Verdict::TooShort;
    const std::uint8_t* frame = nullptr; // inside the datagram, for Verdict::Frame
    std::size_t count = 0;
};

// Checks a datagram and finds the frame in it, without copying.
Received decodeDatagram(const std::uint8_t* datagram, std::size_t count, std::size_t maxFrame = kDefaultMaxFrame);

// Datagrams taken and dropped, by reason, for the log.
struct Counters {
    std::uint64_t frames = 0;
    std::uint64_t tooShort = 0;
    std::uint64_t oversized = 0;
    std::uint64_t badFcs = 0;

    void count(Verdict verdict);
    std::uint64_t dropped() const { return tooShort + oversized + badFcs; }
};

} // namespace axudp
