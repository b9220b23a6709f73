// AX.25 frames of the connected mode, modulo 8, without the FCS (a KISS TNC adds and checks it):
// the address field with up to eight digipeaters, the one-byte control field, the PID of I and
// UI frames and the information bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ax25link/address.h"

namespace ax25link {

constexpr std::size_t kMaxDigipeaters = 8;
constexpr std::uint8_t kPidNoLayer3 = 0xF0;

enum class FrameType { I, RR, RNR, REJ, SREJ, SABM, SABME, DISC, DM, UA, FRMR, UI, XID, TEST, Unknown };

struct Frame {
    Address destination, source;
    std::vector<Address> via; // in the order they stand on air
    bool viaComplete = true;  // every digipeater has repeated the frame (or there is none)
    bool command = false;     // destination's C bit set and source's clear (or both alike: taken as a command)
    FrameType type = FrameType::Unknown;
    bool pollFinal = false;
    int ns = 0, nr = 0;                 // I frames: N(S) and N(R); S frames: N(R)
    std::uint8_t pid = 0;               // I and UI frames
    const std::uint8_t* info = nullptr; // inside the parsed bytes
    std::size_t infoLength = 0;
};

// Reads one frame. False when the address field is malformed (bad callsign, more than eight
// digipeaters, no end) or the frame ends before its control field or PID.
bool parseFrame(const std::uint8_t* bytes, std::size_t length, Frame& out);

// Control bytes.
std::uint8_t iControl(int ns, int nr, bool poll);
std::uint8_t sControl(FrameType type, int nr, bool pollFinal); // RR, RNR or REJ
std::uint8_t uControl(FrameType type, bool pollFinal);         // SABM, DISC, DM, UA, FRMR, UI, TEST

// One frame: the address field (C bits as a command or a response, digipeaters not yet
// repeated), the control byte, the PID when withPid, then info.
std::vector<std::uint8_t> buildFrame(const Address& destination, const Address& source, const std::vector<Address>& via,
                                     bool command, std::uint8_t control, bool withPid, std::uint8_t pid,
                                     const std::uint8_t* info, std::size_t infoLength);

} // namespace ax25link
