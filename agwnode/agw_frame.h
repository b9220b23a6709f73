// Frames of the AGW packet-engine protocol: a 36-byte little-endian header and its data.
//   offset 0 port (+3 reserved), 4 kind letter (+1), 6 PID (+1), 8 call from (10 bytes, NUL
//   padded), 18 call to (10), 28 data length (4), 32 user (4, unused).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace agw {

constexpr std::size_t kHeaderBytes = 36;
constexpr std::size_t kCallField = 10;
// The engine closes the connection, and that client slot stays dead until it restarts, when a
// frame carries more data than this: nothing above it is ever sent.
constexpr std::uint32_t kMaxSendData = 2122;
// Frames from the engine larger than this are taken as a broken stream (the largest seen is a
// raw monitor frame of about 1 KB).
constexpr std::uint32_t kMaxReceiveData = 65536;

struct Frame {
    std::uint8_t port = 0;
    char kind = 0;
    std::uint8_t pid = 0;
    std::string from; // at most 9 characters
    std::string to;
    std::vector<std::uint8_t> data;
};

// Appends the frame's bytes to out. False, with nothing appended, when the data is longer than
// kMaxSendData.
bool encodeFrame(const Frame& frame, std::vector<std::uint8_t>& out);

// Text of a C/d data field: the bytes up to the first NUL.
std::string dataText(const Frame& frame);

// Splits a byte stream from the engine into frames.
class FrameReader {
public:
    // Takes received bytes; complete frames go to out. False when the stream is broken (a data
    // length above kMaxReceiveData); the reader must then be reset with the connection.
    bool feed(const std::uint8_t* bytes, std::size_t count, std::vector<Frame>& out);
    void reset() { pending_.clear(); }

private:
    std::vector<std::uint8_t> pending_;
};

} // namespace agw
