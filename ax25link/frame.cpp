/*
 * Translates between raw frame bytes and the Frame struct, and composes the control bytes that
 * outgoing frames carry. Parsing walks the address entries until one has its extension bit set,
 * then lets the low bits of the control byte decide which fields follow. Building lays the same
 * parts down in the same order, with the caller supplying a control byte from one of the three
 * control functions.
 */
#include "ax25link/frame.h"

namespace ax25link {

namespace {
constexpr std::size_t kAddressSize = 7;

// Bit 0x10 is the poll/final flag and is masked out first, so 0x3F and 0x2F both read as SABM.
FrameType uType(std::uint8_t c) {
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
} // namespace

bool parseFrame(const std::uint8_t* bytes, std::size_t length, Frame& out) {
    out = Frame();
    std::size_t at = 0;
    std::size_t count = 0;
    bool last = false;
    while (!last) {
        // Checked before each entry is read: a whole entry must remain, and no more than ten are
        // taken (destination, source, eight digipeaters). The out frame was reset above and may be
        // partly filled when this fails.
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
            bool sourceC = (ssidByte & 0x80) != 0;
            if (out.command == sourceC) out.command = true; // an old-style frame: read as a command
        } else {
            out.via.push_back(a);
            out.viaComplete = (ssidByte & 0x80) != 0; // the last one counts
        }
        at += kAddressSize;
        ++count;
    }
    if (count < 2 || at >= length) return false;
    std::uint8_t c = bytes[at++];
    out.pollFinal = (c & 0x10) != 0;
    bool hasPid = false;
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
    if (hasPid) {
        if (at >= length) return false;
        out.pid = bytes[at++];
    }
    // The information is not copied, so the frame must not be used after the caller's buffer is
    // gone.
    out.info = bytes + at;
    out.infoLength = length - at;
    return true;
}

std::uint8_t iControl(int ns, int nr, bool poll) {
    return static_cast<std::uint8_t>((nr & 7) << 5 | (poll ? 0x10 : 0) | (ns & 7) << 1);
}

// Any type other than RNR or REJ yields the RR code.
std::uint8_t sControl(FrameType type, int nr, bool pollFinal) {
    std::uint8_t kind = type == FrameType::RNR ? 0x04 : type == FrameType::REJ ? 0x08 : 0x00;
    return static_cast<std::uint8_t>((nr & 7) << 5 | (pollFinal ? 0x10 : 0) | kind | 0x01);
}

// Types without a case keep the starting value 0x03, which is UI.
std::uint8_t uControl(FrameType type, bool pollFinal) {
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
                                     bool command, std::uint8_t control, bool withPid, std::uint8_t pid,
                                     const std::uint8_t* info, std::size_t infoLength) {
    // Sized for a control byte and a PID; the resize below trims the spare byte when there is no
    // PID.
    std::vector<std::uint8_t> f((2 + via.size()) * kAddressSize + 2 + infoLength);
    encodeAddress(destination, command, false, f.data());
    // The source's top bit is the opposite of the destination's, which is how parseFrame tells
    // command from response. The source closes the address field only when no digipeater follows.
    encodeAddress(source, !command, via.empty(), f.data() + kAddressSize);
    for (std::size_t i = 0; i < via.size(); ++i)
        encodeAddress(via[i], false, i + 1 == via.size(), f.data() + (2 + i) * kAddressSize);
    std::size_t at = (2 + via.size()) * kAddressSize;
    f[at++] = control;
    if (withPid) f[at++] = pid;
    f.resize(at + infoLength);
    for (std::size_t i = 0; i < infoLength; ++i) f[at + i] = info[i];
    return f;
}

} // namespace ax25link
