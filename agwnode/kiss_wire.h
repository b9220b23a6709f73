// KISS framing on the wire between the library and a TNC: FEND-delimited frames whose first byte
// holds the port (high nibble) and the command (low nibble), FEND and FESC escaped inside.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace agw::kisswire {

constexpr std::uint8_t kData = 0, kTxDelay = 1, kPersistence = 2, kSlotTime = 3, kTxTail = 4, kFullDuplex = 5;
// The largest frame taken from a TNC (address field to the last information byte); longer ones
// are dropped as garbage.
constexpr std::size_t kMaxFrame = 2048;

// One data frame for a port (0 to 15), escaped, appended to out.
void appendData(std::vector<std::uint8_t>& out, int port, const std::uint8_t* frame, std::size_t length);
// One parameter command with its value byte.
void appendCommand(std::vector<std::uint8_t>& out, int port, std::uint8_t command, std::uint8_t value);

// Splits the TNC's byte stream into frames. Bytes before the first FEND, empty frames, bad escapes
// and frames over kMaxFrame are dropped (and counted): the reader finds its way back at the next FEND.
class Deframer {
public:
    using Sink = std::function<void(int port, std::uint8_t command, const std::uint8_t* payload, std::size_t length)>;
    void feed(const std::uint8_t* bytes, std::size_t count, const Sink& sink);
    void reset();
    std::size_t takeDropped(); // frames dropped since the last call

private:
    std::vector<std::uint8_t> frame_;
    bool inFrame_ = false, escape_ = false, bad_ = false;
    std::size_t dropped_ = 0;
};

} // namespace agw::kisswire
