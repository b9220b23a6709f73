// KISS frames as we send them, and every byte value and port through encoder and decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kiss/kiss_decode.h"
#include "kiss/kiss_encode.h"

namespace {

using kiss::Command;
using Bytes = std::vector<std::uint8_t>;

// Compares the encoder's output with wire bytes written out by hand, then checks refused arguments
// and the rounding of times, and last feeds encoded frames to the decoder. The encoding calls
// append to the caller's buffer, which lets the last test build one long stream from many frames.
TEST(KissEncoder, FramesAndParameters) {
    struct Row {
        const char* name;
        std::uint8_t port;
        Command command;
        Bytes data;
        // The type byte is the port times 16 plus the command: slot time, command 3, on port 2 is
        // 0x23.
        Bytes wire;
    } table[] = {
        {"data, port 0", 0, Command::Data, {'h', 'i'}, {0xC0, 0x00, 'h', 'i', 0xC0}},
        {"data needing escapes",
         1,
         Command::Data,
         {0xC0, 0xDB, 0xDC, 0xDD},
         {0xC0, 0x10, 0xDB, 0xDC, 0xDB, 0xDD, 0xDC, 0xDD, 0xC0}},
        {"port 12: type byte 0xC0 escaped", 12, Command::Data, {'x'}, {0xC0, 0xDB, 0xDC, 'x', 0xC0}},
        {"port 15, no data", 15, Command::Data, {}, {0xC0, 0xF0, 0xC0}},
        {"TXDELAY 300 ms", 0, Command::TxDelay, {30}, {0xC0, 0x01, 30, 0xC0}},
        {"persistence 63", 0, Command::Persistence, {63}, {0xC0, 0x02, 63, 0xC0}},
        {"slot time 100 ms", 2, Command::SlotTime, {10}, {0xC0, 0x23, 10, 0xC0}},
        {"TX tail 20 ms", 0, Command::TxTail, {2}, {0xC0, 0x04, 2, 0xC0}},
        {"full duplex on", 0, Command::FullDuplex, {1}, {0xC0, 0x05, 1, 0xC0}},
        {"a parameter value of 0xC0 escaped", 0, Command::TxDelay, {0xC0}, {0xC0, 0x01, 0xDB, 0xDC, 0xC0}},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.name);
        Bytes out = {0xAA}; // appended after what is there
        // A parameter row needs at least one data byte, since data[0] is read; a data row may be
        // empty.
        const bool ok = r.command == Command::Data ? kiss::encodeData(r.port, r.data.data(), r.data.size(), out)
                                                   : kiss::encodeParameter(r.port, r.command, r.data[0], out);
        ASSERT_TRUE(ok);
        Bytes expected = {0xAA};
        expected.insert(expected.end(), r.wire.begin(), r.wire.end());
        EXPECT_EQ(expected, out);
    }
    Bytes out;
    kiss::encodeReturn(out);
    EXPECT_EQ((Bytes{0xC0, 0xFF, 0xC0}), out);
}

TEST(KissEncoder, RefusesWhatCannotBeSent) {
    const std::uint8_t byte = 1;
    Bytes out;
    EXPECT_FALSE(kiss::encodeData(16, &byte, 1, out)) << "port beyond the nibble";
    EXPECT_FALSE(kiss::encodeFrame(0, Command::Return, &byte, 1, out)) << "return has no port or data";
    EXPECT_FALSE(kiss::encodeParameter(0, Command::Data, 1, out)) << "data is no parameter";
    EXPECT_FALSE(kiss::encodeParameter(0, Command::Return, 1, out));
    EXPECT_FALSE(kiss::encodeParameter(200, Command::TxDelay, 1, out));
    // All the refused calls share this buffer, so it also shows that none of them left part of a
    // frame behind.
    EXPECT_TRUE(out.empty());
}

// Rounds to the nearest ten, halves upwards: 4 gives 0, 5 gives 1, 2549 gives 255. The result has
// to fit one byte, so negative times become 0 and anything above 2550 stays at 255.
TEST(KissEncoder, MillisecondsToTensOfMilliseconds) {
    const struct {
        int ms;
        std::uint8_t units;
    } table[] = {{-5, 0}, {0, 0}, {4, 0}, {5, 1}, {300, 30}, {2549, 255}, {2550, 255}, {100000, 255}};
    for (const auto& r : table) EXPECT_EQ(r.units, kiss::tensOfMilliseconds(r.ms)) << r.ms << " ms";
}

TEST(KissEncoder, EveryByteValueOnEveryPortComesBackExact) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    Bytes wire;
    for (std::uint8_t port = 0; port <= kiss::kMaxPort; ++port)
        ASSERT_TRUE(kiss::encodeData(port, all.data(), all.size(), wire));
    // Inside every frame only its two FENDs are 0xC0.
    std::size_t fends = 0;
    // Each comparison adds 0 or 1. An unescaped type byte on port 12 would make the total 33
    // instead of 32.
    for (std::uint8_t b : wire) fends += b == kiss::kFend;
    EXPECT_EQ(2u * 16, fends);

    kiss::Decoder decoder;
    std::vector<kiss::Frame> frames;
    // A frame here is 261 bytes: two FENDs, the type byte, 256 values and two extra for escapes.
    // That is no multiple of 7, so the splits shift by two from one frame to the next and fall in
    // different places.
    for (std::size_t at = 0; at < wire.size(); at += 7)
        decoder.feed(wire.data() + at, std::min<std::size_t>(7, wire.size() - at), frames);
    ASSERT_EQ(16u, frames.size());
    // Frames come out in the order they were encoded, so the index is also the port.
    for (std::uint8_t port = 0; port <= kiss::kMaxPort; ++port) {
        EXPECT_EQ(port, frames[port].port);
        EXPECT_EQ(Command::Data, frames[port].command);
        EXPECT_EQ(all, frames[port].data);
    }
    // The frames stand back to back from the first byte, so nothing may be skipped between them
    // either.
    EXPECT_EQ(0u, decoder.counters().dropped() + decoder.counters().skippedBytes);
}

} // namespace
