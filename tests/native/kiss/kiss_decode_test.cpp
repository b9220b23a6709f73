// The KISS deframer on streams of good, broken and hostile bytes. Every stream is also fed in
// pieces of every size from 1 byte up: the frames and the counters must not depend on where
// the reads split the stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kiss/kiss_decode.h"

namespace {

using kiss::Command;
using kiss::Counters;
using kiss::Decoder;
using kiss::Frame;
using Bytes = std::vector<std::uint8_t>;

// Holds a table of byte streams with the frames and counters each must give, a comparison used for
// every run over that table, and separate tests for reset and for a frame that does not end. The
// decoder keeps its state between feed calls and adds finished frames to the caller's vector, so
// pieces of one stream go to one decoder and one vector. Each run starts with a new decoder,
// because counters and a half-read frame would otherwise carry over into the next.
struct Expected {
    std::uint8_t port;
    Command command;
    Bytes data;
};

// Rows are filled by position, so the order of the fields matters. An empty counters entry means
// that nothing may be dropped or skipped.
struct Case {
    const char* name;
    Bytes stream;
    std::vector<Expected> frames;
    Counters counters; // frames is filled from the expected frames
    // Stands last so that most rows can leave it out; the rows on the size limit set it to 4 to
    // keep their streams short.
    std::size_t maxData = kiss::kDefaultMaxData;
};

// Skipped bytes are counted as they stand in the stream, before unescaping: noise holding FESC
// TFEND counts both. The byte that spoils a frame is not among them. In 'a' FESC 'A' 'b' 'c' FEND
// the 'A' makes the escape bad and only 'b' and 'c' are skipped, hence drops(2, 1).
Counters drops(std::uint64_t skipped, std::uint64_t badEscapes = 0, std::uint64_t oversized = 0) {
    Counters c;
    c.skippedBytes = skipped;
    c.badEscapes = badEscapes;
    c.oversized = oversized;
    return c;
}

void expectSame(const Case& c, const std::vector<Frame>& frames, const Counters& counters, const std::string& how) {
    SCOPED_TRACE(std::string(c.name) + ", " + how);
    // Must stop here on a mismatch, as the loop below indexes both vectors by the same i. It
    // leaves only this function, so the caller still goes on to the next piece size.
    ASSERT_EQ(c.frames.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(c.frames[i].port, frames[i].port) << "frame " << i;
        EXPECT_EQ(c.frames[i].command, frames[i].command) << "frame " << i;
        EXPECT_EQ(c.frames[i].data, frames[i].data) << "frame " << i;
    }
    EXPECT_EQ(c.frames.size(), counters.frames);
    EXPECT_EQ(c.counters.skippedBytes, counters.skippedBytes);
    EXPECT_EQ(c.counters.badEscapes, counters.badEscapes);
    EXPECT_EQ(c.counters.oversized, counters.oversized);
    // Only reset() is expected to cut frames, and the table runs do not call it.
    EXPECT_EQ(0u, counters.cutFrames);
}

const std::vector<Case>& cases() {
    // The type byte carries the port in its high nibble and the command in its low one: 0x22 is
    // port 2 with command 2, persistence. Data on port 12 gives 0xC0, the same value as FEND, so
    // it has to arrive as FESC TFEND. 0xFF as a whole is the return command.
    static const std::vector<Case> all = {
        {"data frame, port 0", {0xC0, 0x00, 'a', 'b', 0xC0}, {{0, Command::Data, {'a', 'b'}}}, {}},
        {"escaped FEND and FESC in the data",
         {0xC0, 0x00, 0xDB, 0xDC, 'x', 0xDB, 0xDD, 0xC0}, // FESC TFEND, x, FESC TFESC
         {{0, Command::Data, {0xC0, 'x', 0xDB}}},
         {}},
        {"TFEND and TFESC unescaped are plain data",
         {0xC0, 0x00, 0xDC, 0xDD, 0xC0},
         {{0, Command::Data, {0xDC, 0xDD}}},
         {}},
        {"port nibble",
         {0xC0, 0x50, 'p', 0xC0, 0xC0, 0xF0, 'q', 0xC0},
         {{5, Command::Data, {'p'}}, {15, Command::Data, {'q'}}},
         {}},
        {"port 12 data: the type byte itself escaped", {0xC0, 0xDB, 0xDC, 'z', 0xC0}, {{12, Command::Data, {'z'}}}, {}},
        {"parameter command and its value", {0xC0, 0x22, 0x3F, 0xC0}, {{2, Command::Persistence, {0x3F}}}, {}},
        {"return", {0xC0, 0xFF, 0xC0}, {{15, Command::Return, {}}}, {}},
        {"a data frame with no data", {0xC0, 0x00, 0xC0}, {{0, Command::Data, {}}}, {}},
        {"frames sharing one FEND",
         {0xC0, 0x00, 'a', 0xC0, 0x00, 'b', 0xC0},
         {{0, Command::Data, {'a'}}, {0, Command::Data, {'b'}}},
         {}},
        {"empty frames between are no frames",
         {0xC0, 0xC0, 0xC0, 0x00, 'a', 0xC0, 0xC0},
         {{0, Command::Data, {'a'}}},
         {}},
        {"the tail of a frame whose start was missed",
         {'t', 'a', 'i', 'l', 0xC0, 0x00, 'a', 0xC0},
         {{0, Command::Data, {'a'}}},
         drops(4)},
        {"noise without any FEND", {0x01, 0xDB, 0xDC, 0xFF, 0x00}, {}, drops(5)},
        {"bad escape drops the frame up to the next FEND",
         {0xC0, 0x00, 'a', 0xDB, 0x41, 'b', 'c', 0xC0, 0x00, 'd', 0xC0}, // FESC then 'A'
         {{0, Command::Data, {'d'}}},
         drops(2, 1)},
        {"FESC just before FEND: dropped, that FEND opens the next frame",
         {0xC0, 0x00, 'a', 0xDB, 0xC0, 0x00, 'd', 0xC0},
         {{0, Command::Data, {'d'}}},
         drops(0, 1)},
        {"FESC FESC is a bad escape",
         {0xC0, 0x00, 0xDB, 0xDB, 0xDC, 0xC0, 0x00, 'e', 0xC0},
         {{0, Command::Data, {'e'}}},
         drops(1, 1)},
        {"data of exactly the maximum passes",
         {0xC0, 0x00, '1', '2', '3', '4', 0xC0},
         {{0, Command::Data, {'1', '2', '3', '4'}}},
         {},
         4},
        {"one byte over the maximum: dropped, the rest skipped, the next frame found",
         {0xC0, 0x00, '1', '2', '3', '4', '5', '6', 0xDB, 0xDC, 0xC0, 0x30, 'o', 'k', 0xC0},
         {{3, Command::Data, {'o', 'k'}}},
         drops(3, 0, 1), // '6' FESC TFEND skipped after '5' made it too long
         4},
        {"an escaped byte over the maximum",
         {0xC0, 0x00, '1', '2', '3', '4', 0xDB, 0xDD, 0xC0, 0x00, 'k', 0xC0},
         {{0, Command::Data, {'k'}}},
         drops(0, 0, 1),
         4},
    };
    return all;
}

TEST(KissDecoder, StreamsWholeAndInEveryPieceSize) {
    for (const Case& c : cases()) {
        {
            Decoder decoder(c.maxData);
            std::vector<Frame> frames;
            decoder.feed(c.stream.data(), c.stream.size(), frames);
            expectSame(c, frames, decoder.counters(), "whole");
        }
        // The full length was covered above, so a five-byte stream is tried in pieces of 1 to 4.
        // Size 1 puts a split between every FESC and the byte after it.
        for (std::size_t piece = 1; piece < c.stream.size(); ++piece) {
            Decoder decoder(c.maxData);
            std::vector<Frame> frames;
            // The last piece may be shorter: five bytes in pieces of 2 go in as 2, 2 and 1.
            for (std::size_t at = 0; at < c.stream.size(); at += piece)
                decoder.feed(c.stream.data() + at, std::min(piece, c.stream.size() - at), frames);
            expectSame(c, frames, decoder.counters(), "pieces of " + std::to_string(piece));
        }
    }
}

// A frame counts as cut only if something of it had arrived after its FEND. Noise being skipped,
// or a FEND with nothing behind it, leaves nothing to cut.
TEST(KissDecoder, ResetDropsTheUnfinishedFrameAndHuntsForTheNext) {
    struct ResetCase {
        const char* name;
        Bytes before; // fed, then reset()
        std::uint64_t cut;
    } table[] = {
        {"in the data", {0xC0, 0x00, 'h', 'a', 'l', 'f'}, 1},
        {"after FESC", {0xC0, 0x00, 'h', 0xDB}, 1},
        {"after a closing FEND (nothing started)", {0xC0, 0x00, 'a', 0xC0}, 0},
        {"while skipping", {'n', 'o', 'i', 's', 'e'}, 0},
    };
    for (const ResetCase& r : table) {
        SCOPED_TRACE(r.name);
        Decoder decoder;
        std::vector<Frame> frames;
        decoder.feed(r.before.data(), r.before.size(), frames);
        decoder.reset();
        EXPECT_FALSE(decoder.inFrame());
        EXPECT_EQ(r.cut, decoder.counters().cutFrames);
        // The new stream starts in the middle of something: skipped up to its first FEND.
        const Bytes after = {'e', 'n', 'd', 0xC0, 0x00, 'n', 'e', 'w', 0xC0};
        // The row with a closing FEND has already delivered its 'a' frame, which would upset the
        // count below.
        frames.clear();
        decoder.feed(after.data(), after.size(), frames);
        // Had the unfinished frame survived the reset, the first row would give two frames,
        // "halfend" and "new".
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ((Bytes{'n', 'e', 'w'}), frames[0].data);
    }
}

TEST(KissDecoder, EndlessFrameIsDroppedOnceAndTheStreamRecovers) {
    // A TNC that never closes its frame: megabytes in, one oversized drop, the rest skipped,
    // and the first frame after it is whole.
    Decoder decoder(256);
    std::vector<Frame> frames;
    // Opens a data frame on port 0 and leaves it open; the junk that follows contains no FEND.
    const Bytes open = {0xC0, 0x00};
    decoder.feed(open.data(), open.size(), frames);
    const Bytes junk(64 * 1024, 0x55);
    for (int i = 0; i < 32; ++i) decoder.feed(junk.data(), junk.size(), frames);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(1u, decoder.counters().oversized);
    // 32 blocks of 65536 bytes make 2097152; less the 256 kept and the one that broke the limit,
    // 2096895 are skipped.
    EXPECT_EQ(32u * junk.size() - 256 - 1, decoder.counters().skippedBytes); // 256 kept, 1 dropped with it
    // The first FEND here both ends the skipping and opens this frame, so no extra FEND is needed
    // to recover.
    const Bytes good = {0xC0, 0x00, 'g', 0xC0};
    decoder.feed(good.data(), good.size(), frames);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ((Bytes{'g'}), frames[0].data);
}

} // namespace
