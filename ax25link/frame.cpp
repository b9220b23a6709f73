/*
 * Takes AX.25 frames apart and puts them together. parseFrame walks the address field, the control
 * field and the PID, and leaves the rest as information; iControl, sControl and uControl make the
 * control fields that buildFrame places behind the encoded addresses. The sequence modulus is not
 * marked in a frame, so the caller must pass the one in force on the link, both for reading and
 * for building.
 */
#include "ax25link/frame.h"

namespace ax25link {

namespace {
constexpr std::size_t kAddressSize = 7;

FrameType uType(std::uint8_t c) {
    // The poll/final bit 0x10 may be set on any of these, so it is masked out first: 0x3F and 0x2F
    // are both SABM.
    switch (c & ~0x10) {
    case 0x2F:
        return FrameType::SABM;
    case 0x6F:
        return FrameType::SABME;
    case 0x43:
        return FrameType::DISC;
    case 0x0F:
        return FrameType::DM;
    case 0x63:
        return FrameType::UA;
    case 0x87:
        return FrameType::FRMR;
    case 0x03:
        return FrameType::UI;
    case 0xAF:
        return FrameType::XID;
    case 0xE3:
        return FrameType::TEST;
    default:
        return FrameType::Unknown;
    }
}

// Version-1 stations set both C bits alike: what a frame is follows from its kind, as the
// version-2.0 text reads them. Their S frames answer (they had no polls of their own).
bool oldStyleCommand(FrameType type) {
    switch (type) {
    case FrameType::UA:
    case FrameType::DM:
    case FrameType::FRMR:
    case FrameType::RR:
    case FrameType::RNR:
    case FrameType::REJ:
    case FrameType::SREJ:
        return false;
    default:
        return true;
    }
}
} // namespace

// out is cleared first and filled on the way, so after false it may hold part of a frame and must
// not be used.
bool parseFrame(const std::uint8_t* bytes, std::size_t length, Frame& out, int modulus) {
    out = Frame();
    std::size_t at = 0;
    std::size_t count = 0;
    bool last = false;
    bool sourceC = false;
    while (!last) {
        // Makes sure that seven bytes are there before they are decoded, and ends an address field
        // whose extension bit never comes.
        if (at + kAddressSize > length || count >= 2 + kMaxDigipeaters) return false;
        Address a;
        if (!decodeAddress(bytes + at, a)) return false;
        std::uint8_t ssidByte = bytes[at + 6];
        last = (ssidByte & 1) != 0;
        if (count == 0) {
            out.destination = a;
            out.command = (ssidByte & 0x80) != 0;
        } else if (count == 1) {
            out.source = a;
            sourceC = (ssidByte & 0x80) != 0;
        } else {
            out.via.push_back(a);
            out.viaComplete = (ssidByte & 0x80) != 0; // the last one counts
        }
        at += kAddressSize;
        ++count;
    }
    // A frame needs both destination and source, and at least one control byte after them.
    if (count < 2 || at >= length) return false;
    // Version 2 sets exactly one of the two C bits: the destination's in a command, the source's
    // in a response. Where they are equal, out.command means nothing until the type is known and
    // it is replaced below.
    out.oldStyle = out.command == sourceC;
    const bool extended = modulus == 128;
    std::uint8_t c = bytes[at++];
    bool hasPid = false;
    // Both low bits set mark a U frame, whose control field is one byte even with modulus 128.
    if ((c & 3) != 3 && extended) { // I or S: a second control byte with N(R) and P/F
        if (at >= length) return false;
        std::uint8_t c2 = bytes[at++];
        out.pollFinal = (c2 & 1) != 0;
        out.nr = c2 >> 1;
        if ((c & 1) == 0) {
            out.type = FrameType::I;
            out.ns = c >> 1;
            hasPid = true;
        } else {
            static const FrameType s[] = {FrameType::RR, FrameType::RNR, FrameType::REJ, FrameType::SREJ};
            out.type = s[c >> 2 & 3];
        }
    } else {
        out.pollFinal = (c & 0x10) != 0;
        if ((c & 1) == 0) {
            out.type = FrameType::I;
            out.ns = c >> 1 & 7;
            out.nr = c >> 5 & 7;
            hasPid = true;
        } else if ((c & 3) == 1) {
            static const FrameType s[] = {FrameType::RR, FrameType::RNR, FrameType::REJ, FrameType::SREJ};
            out.type = s[c >> 2 & 3];
            out.nr = c >> 5 & 7;
        } else {
            out.type = uType(c);
            hasPid = out.type == FrameType::UI;
        }
    }
    if (out.oldStyle) out.command = oldStyleCommand(out.type);
    if (hasPid) {
        if (at >= length) return false;
        out.pid = bytes[at++];
    }
    // Points into the caller's bytes without copying, so it is valid only as long as they are. The
    // length may be zero.
    out.info = bytes + at;
    out.infoLength = length - at;
    return true;
}

// The numbers are masked to the modulus, so a count that has run past it wraps. With modulus 8,
// N(S) 2, N(R) 3 and poll give 0x74, which parseFrame reads back the same.
Control iControl(int ns, int nr, bool poll, int modulus) {
    Control c;
    if (modulus == 128) {
        c.bytes[0] = static_cast<std::uint8_t>((ns & 127) << 1);
        c.bytes[1] = static_cast<std::uint8_t>((nr & 127) << 1 | (poll ? 1 : 0));
        c.length = 2;
    } else {
        c.bytes[0] = static_cast<std::uint8_t>((nr & 7) << 5 | (poll ? 0x10 : 0) | (ns & 7) << 1);
    }
    return c;
}

Control sControl(FrameType type, int nr, bool pollFinal, int modulus) {
    // Any type other than these three is sent as RR.
    std::uint8_t kind = type == FrameType::RNR    ? 0x04
                        : type == FrameType::REJ  ? 0x08
                        : type == FrameType::SREJ ? 0x0C
                                                  : 0;
    Control c;
    if (modulus == 128) {
        c.bytes[0] = static_cast<std::uint8_t>(kind | 0x01);
        c.bytes[1] = static_cast<std::uint8_t>((nr & 127) << 1 | (pollFinal ? 1 : 0));
        c.length = 2;
    } else {
        c.bytes[0] = static_cast<std::uint8_t>((nr & 7) << 5 | (pollFinal ? 0x10 : 0) | kind | 0x01);
    }
    return c;
}

std::uint8_t uControl(FrameType type, bool pollFinal) {
    // 0x03 is UI, and a type without a case below goes out as that.
    std::uint8_t c = 0x03;
    switch (type) {
    case FrameType::SABM:
        c = 0x2F;
        break;
    case FrameType::SABME:
        c = 0x6F;
        break;
    case FrameType::DISC:
        c = 0x43;
        break;
    case FrameType::DM:
        c = 0x0F;
        break;
    case FrameType::UA:
        c = 0x63;
        break;
    case FrameType::FRMR:
        c = 0x87;
        break;
    case FrameType::XID:
        c = 0xAF;
        break;
    case FrameType::TEST:
        c = 0xE3;
        break;
    default:
        break;
    }
    return static_cast<std::uint8_t>(c | (pollFinal ? 0x10 : 0));
}

std::vector<std::uint8_t> buildFrame(const Address& destination, const Address& source, const std::vector<Address>& via,
                                     bool command, const Control& control, bool withPid, std::uint8_t pid,
                                     const std::uint8_t* info, std::size_t infoLength) {
    const std::size_t head = (2 + via.size()) * kAddressSize;
    std::vector<std::uint8_t> f(head + control.length + (withPid ? 1 : 0) + infoLength);
    encodeAddress(destination, command, false, f.data());
    // The source's C bit is the opposite of the destination's, so parseFrame never takes a frame
    // built here for an old-style one. The extension bit goes on the last address, which is the
    // source only when there are no digipeaters; these start out marked as not yet repeated.
    encodeAddress(source, !command, via.empty(), f.data() + kAddressSize);
    for (std::size_t i = 0; i < via.size(); ++i)
        encodeAddress(via[i], false, i + 1 == via.size(), f.data() + (2 + i) * kAddressSize);
    std::size_t at = head;
    for (std::size_t i = 0; i < control.length; ++i) f[at++] = control.bytes[i];
    if (withPid) f[at++] = pid;
    for (std::size_t i = 0; i < infoLength; ++i) f[at + i] = info[i];
    return f;
}

std::vector<std::uint8_t> buildFrame(const Address& destination, const Address& source, const std::vector<Address>& via,
                                     bool command, std::uint8_t control, bool withPid, std::uint8_t pid,
                                     const std::uint8_t* info, std::size_t infoLength) {
    // For control fields of one byte, such as uControl's; the length stays at Control's default.
    Control c;
    c.bytes[0] = control;
    return buildFrame(destination, source, via, command, c, withPid, pid, info, infoLength);
}

} // namespace ax25link
