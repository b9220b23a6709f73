// AX.25 frames of the connected mode without the FCS (a KISS TNC adds and checks it): the
// address field with up to eight digipeaters, the control field (one byte on a modulo-8 link;
// two for the I and S frames of a modulo-128 link), the PID of I and UI frames and the
// information bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ax25link/address.h"

namespace ax25link {

constexpr std::size_t kMaxDigipeaters = 8;
constexpr std::uint8_t kPidNoLayer3 = 0xF0;
constexpr std::uint8_t kPidSegment = 0x08; // a segment of a longer unit (version 2.2)

enum class FrameType { I, RR, RNR, REJ, SREJ, SABM, SABME, DISC, DM, UA, FRMR, UI, XID, TEST, Unknown };

struct Frame {
    Address destination, source;
    std::vector<Address> via; // in the order they stand on air
    bool viaComplete = true;  // every digipeater has repeated the frame (or there is none)
    bool command = false;     // destination's C bit set and source's clear; see oldStyle
    bool oldStyle = false;    // both C bits alike (a version-1 station): command read from the kind
    FrameType type = FrameType::Unknown;
    bool pollFinal = false;
    int ns = 0, nr = 0;                 // I frames: N(S) and N(R); S frames: N(R)
    std::uint8_t pid = 0;               // I and UI frames
    const std::uint8_t* info = nullptr; // inside the parsed bytes
    std::size_t infoLength = 0;
};

// Reads one frame, the control fields of I and S frames as a link of this modulus (8 or 128)
// writes them. False when the address field is malformed (bad callsign, more than eight
// digipeaters, no end) or the frame ends before its control field or PID.
bool parseFrame(const std::uint8_t* bytes, std::size_t length, Frame& out, int modulus = 8);

// A control field: one byte, or two for I and S frames of a modulo-128 link.
struct Control {
    std::uint8_t bytes[2] = {};
    std::size_t length = 1;
};
Control iControl(int ns, int nr, bool poll, int modulus);
Control sControl(FrameType type, int nr, bool pollFinal, int modulus); // RR, RNR, REJ or SREJ
std::uint8_t uControl(FrameType type, bool pollFinal);                 // SABM(E), DISC, DM, UA, FRMR, UI, XID, TEST

// One frame: the address field (C bits as a command or a response, digipeaters not yet
// repeated), the control field, the PID when withPid, then info.
std::vector<std::uint8_t> buildFrame(const Address& destination, const Address& source, const std::vector<Address>& via,
                                     bool command, const Control& control, bool withPid, std::uint8_t pid,
                                     const std::uint8_t* info, std::size_t infoLength);
std::vector<std::uint8_t> buildFrame(const Address& destination, const Address& source, const std::vector<Address>& via,
                                     bool command, std::uint8_t control, bool withPid, std::uint8_t pid,
                                     const std::uint8_t* info, std::size_t infoLength);

} // namespace ax25link
