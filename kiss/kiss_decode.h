// KISS frames from a TNC's byte stream, fed in pieces of any size. Standard library only.
//
// The decoder keeps at most one frame being assembled, never more than its maximum size, and
// always finds the next frame again after bad input:
//   - bytes before the first FEND (a frame whose start was missed, or noise) are skipped;
//   - an empty frame (FEND FEND) is no frame;
//   - a frame with FESC followed by anything but TFEND or TFESC, or ending right after FESC, is
//     dropped: the line corrupted it and the data cannot be trusted;
//   - a frame whose data grows past the maximum is dropped, and so is the rest of it up to the
//     next FEND;
//   - reset() drops a frame still being assembled (the connection or the port went away).
// Every drop is counted in Counters, for the caller's log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kiss/kiss_codes.h"

namespace kiss {

// Data bytes a frame may carry when the caller names no maximum: room for any AX.25 frame with
// 2048 information bytes and 8 digipeaters.
constexpr std::size_t kDefaultMaxData = 2200;

struct Frame {
    std::uint8_t port = 0;           // 0..15; 15 for a Return frame
    Command command = Command::Data; // the type byte's low nibble, or Return for 0xFF
    std::vector<std::uint8_t> data;  // unescaped, without the type byte
};

struct Counters {
    std::uint64_t frames = 0;       // frames delivered
    std::uint64_t skippedBytes = 0; // bytes outside any frame (before a first FEND, after a drop)
    std::uint64_t badEscapes = 0;   // frames dropped for a bad escape
    std::uint64_t oversized = 0;    // frames dropped for passing the maximum
    std::uint64_t cutFrames = 0;    // frames dropped unfinished by reset()

    std::uint64_t dropped() const { return badEscapes + oversized + cutFrames; }
};

class Decoder {
public:
    explicit Decoder(std::size_t maxData = kDefaultMaxData);

    // Takes the next bytes of the stream; every frame they complete is appended to out.
    void feed(const std::uint8_t* bytes, std::size_t count, std::vector<Frame>& out);

    // Starts over as on a new stream: an unfinished frame is dropped (counted as cut), and bytes
    // up to the next FEND are skipped.
    void reset();

    // Whether a frame is being assembled (bytes after a FEND, not yet closed).
    bool inFrame() const { return state_ == State::Frame || state_ == State::Escape; }

    const Counters& counters() const { return counters_; }

private:
    enum class State : std::uint8_t {
        Hunt,   // skipping to the next FEND
        Frame,  // after a FEND, collecting
        Escape, // after FESC inside a frame
    };

    void drop(std::uint64_t& counter);
    void store(std::uint8_t b);
    void finishFrame(std::vector<Frame>& out);

    std::size_t maxData_;
    State state_ = State::Hunt;
    std::vector<std::uint8_t> pending_; // type byte and data so far
    Counters counters_;
};

} // namespace kiss
