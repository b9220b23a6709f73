/*
 * Escapes outgoing frames and commands into KISS bytes and takes incoming bytes apart again. Both
 * append functions pass what lies between the delimiters through put, so an unescaped FEND marks
 * only a frame boundary. Deframer relies on that, and its state outlives each feed call, so a
 * frame may arrive in pieces.
 */
#include "agwnode/kiss_wire.h"

namespace agw::kisswire {

namespace {
constexpr std::uint8_t FEND = 0xC0, FESC = 0xDB, TFEND = 0xDC, TFESC = 0xDD;

void put(std::vector<std::uint8_t>& out, std::uint8_t b) {
    if (b == FEND) {
        out.push_back(FESC);
        out.push_back(TFEND);
    } else if (b == FESC) {
        out.push_back(FESC);
        out.push_back(TFESC);
    } else {
        out.push_back(b);
    }
}
} // namespace

void appendData(std::vector<std::uint8_t>& out, int port, const std::uint8_t* frame, std::size_t length) {
    out.push_back(FEND);
    // The first byte needs escaping too: port 12 with kData gives 0xC0, which is FEND, and goes
    // out as 0xDB 0xDC.
    put(out, static_cast<std::uint8_t>((port & 0x0F) << 4 | kData));
    for (std::size_t i = 0; i < length; ++i) put(out, frame[i]);
    out.push_back(FEND);
}

void appendCommand(std::vector<std::uint8_t>& out, int port, std::uint8_t command, std::uint8_t value) {
    out.push_back(FEND);
    put(out, static_cast<std::uint8_t>((port & 0x0F) << 4 | (command & 0x0F)));
    put(out, value);
    out.push_back(FEND);
}

void Deframer::feed(const std::uint8_t* bytes, std::size_t count, const Sink& sink) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (b == FEND) {
            if (inFrame_ && !frame_.empty()) {
                // A pending escape means the frame ended right after FESC; a single byte means a
                // command without payload. The sink's pointer leads into frame_, which is cleared
                // once it returns, so bytes to be kept must be copied.
                if (bad_ || escape_ || frame_.size() < 2)
                    ++dropped_;
                else
                    sink(frame_[0] >> 4, static_cast<std::uint8_t>(frame_[0] & 0x0F), frame_.data() + 1,
                         frame_.size() - 1);
            }
            inFrame_ = true;
            frame_.clear();
            escape_ = bad_ = false;
            continue;
        }
        if (!inFrame_ || bad_) continue;
        if (escape_) {
            escape_ = false;
            if (b == TFEND)
                frame_.push_back(FEND);
            else if (b == TFESC)
                frame_.push_back(FESC);
            else
                bad_ = true;
        } else if (b == FESC) {
            escape_ = true;
        } else {
            frame_.push_back(b);
        }
        // The extra one is the port and command byte.
        if (frame_.size() > kMaxFrame + 1) {
            bad_ = true;
            frame_.clear();
            frame_.push_back(0); // not empty: counted as dropped at the next FEND
        }
    }
}

void Deframer::reset() {
    frame_.clear();
    inFrame_ = escape_ = bad_ = false;
}

std::size_t Deframer::takeDropped() {
    std::size_t d = dropped_;
    dropped_ = 0;
    return d;
}

} // namespace agw::kisswire
