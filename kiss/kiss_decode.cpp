// The KISS deframer: FEND delimits, FESC escapes, bounded assembly, resynchronisation on FEND.
#include "kiss/kiss_decode.h"

namespace kiss {

// Runs every byte through a three-state machine whose state and half-built frame survive between
// calls to feed, so a frame may be split at any point. feed resolves escapes and passes bytes to
// store, which enforces the size limit; a closing FEND has finishFrame append the result to out.
// Each drop falls back to Hunt.
Decoder::Decoder(std::size_t maxData) : maxData_(maxData) { pending_.reserve(maxData_ < 512 ? maxData_ + 1 : 512); }

void Decoder::drop(std::uint64_t& counter) {
    ++counter;
    pending_.clear();
    state_ = State::Hunt;
}

void Decoder::finishFrame(std::vector<Frame>& out) {
    if (pending_.empty()) return; // FEND FEND: nothing between
    Frame frame;
    const std::uint8_t type = pending_[0];
    // Tested before the split, which would turn 0xFF into port 15, command 15.
    if (type == static_cast<std::uint8_t>(Command::Return)) {
        frame.port = kMaxPort;
        frame.command = Command::Return;
    } else {
        // Type 0x21 gives port 2 and TxDelay; nibbles 7 to 15 pass through unnamed.
        frame.port = type >> 4;
        frame.command = static_cast<Command>(type & 0x0F);
    }
    frame.data.assign(pending_.begin() + 1, pending_.end());
    pending_.clear();
    ++counters_.frames;
    out.push_back(std::move(frame));
}

void Decoder::store(std::uint8_t b) {
    // pending_ holds the type byte too: maxData_ + 1 bytes at most.
    if (pending_.size() > maxData_) {
        drop(counters_.oversized);
        return;
    }
    pending_.push_back(b);
}

void Decoder::feed(const std::uint8_t* bytes, std::size_t count, std::vector<Frame>& out) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        switch (state_) {
        case State::Hunt:
            if (b == kFend)
                state_ = State::Frame;
            else
                ++counters_.skippedBytes;
            break;
        case State::Frame:
            // The state stays Frame, so one FEND can close this frame and open the next.
            if (b == kFend)
                finishFrame(out);
            else if (b == kFesc)
                state_ = State::Escape;
            else
                store(b);
            break;
        case State::Escape:
            if (b == kTfend || b == kTfesc) {
                // Set before store, whose drop may switch to Hunt; the other order would undo
                // that.
                state_ = State::Frame;
                store(b == kTfend ? kFend : kFesc);
            } else {
                drop(counters_.badEscapes);
                if (b == kFend) state_ = State::Frame; // that FEND opens the next frame
            }
            break;
        }
    }
}

void Decoder::reset() {
    // Frame with nothing pending is just the gap after a FEND, so no cut is counted.
    if (state_ == State::Escape || (state_ == State::Frame && !pending_.empty())) ++counters_.cutFrames;
    pending_.clear();
    state_ = State::Hunt;
}

} // namespace kiss
