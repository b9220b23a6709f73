// AGW framing: the header as the engine reads it, and frames split across reads.
#include <gtest/gtest.h>

#include <cstring>

#include "agwnode/agw_frame.h"
#include "agwnode/callsign.h"

namespace {

// Checks encodeFrame byte by byte, then FrameReader and normalCallsign, without a socket or an
// engine. A frame is a 36-byte header followed by its data. The encoder appends to the caller's
// vector, so calls in a row build one stream. The reader takes such a stream in pieces, keeps an
// unfinished frame between calls, and adds each finished one to the output vector.
TEST(AgwFrame, HeaderLayoutAsTheEngineReadsIt) {
    agw::Frame f;
    f.port = 2;
    f.kind = 'D';
    f.pid = 0xF0;
    f.from = "N0AAA";
    f.to = "TOOLONGCALL"; // nine characters at most
    f.data = {'h', 'i'};
    std::vector<std::uint8_t> b;
    ASSERT_TRUE(agw::encodeFrame(f, b));
    ASSERT_EQ(b.size(), 38u);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[4], 'D');
    EXPECT_EQ(b[6], 0xF0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[8]), 5), "N0AAA");
    EXPECT_EQ(b[13], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[18]), 9), "TOOLONGCA");
    EXPECT_EQ(b[27], 0);
    EXPECT_EQ(b[28], 2);
    // The bytes are joined with OR, so one stray bit in any of them makes the result nonzero.
    EXPECT_EQ(b[29] | b[30] | b[31] | b[32] | b[33] | b[34] | b[35] | b[1] | b[2] | b[3] | b[5] | b[7], 0);
}

TEST(AgwFrame, DataAboveTheEnginesLimitIsNeverEncoded) {
    agw::Frame f;
    f.kind = 'D';
    f.data.assign(2122, 'x');
    std::vector<std::uint8_t> b;
    EXPECT_TRUE(agw::encodeFrame(f, b));
    // encodeFrame appends, so without this the empty check below would see the first frame.
    b.clear();
    f.data.push_back('x');
    EXPECT_FALSE(agw::encodeFrame(f, b));
    EXPECT_TRUE(b.empty());
}

TEST(AgwFrame, ReaderJoinsFramesSplitAnyWay) {
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 3; ++i) {
        agw::Frame f;
        f.kind = "CDd"[i];
        f.from = "N0BBB";
        f.to = "N0AAA";
        // Data of 0, 100 and 200 bytes: with three headers the stream is 408 bytes, and the first
        // frame ends with its header.
        f.data.assign(static_cast<std::size_t>(i * 100), static_cast<std::uint8_t>(i));
        agw::encodeFrame(f, stream);
    }
    // Steps of 7 cut headers in the middle, 36 delivers the first one exactly, and 1000 takes the
    // whole stream in one call.
    for (std::size_t step : {1u, 7u, 36u, 1000u}) {
        agw::FrameReader r;
        std::vector<agw::Frame> out;
        for (std::size_t at = 0; at < stream.size(); at += step)
            ASSERT_TRUE(r.feed(stream.data() + at, std::min(step, stream.size() - at), out));
        ASSERT_EQ(out.size(), 3u) << step;
        EXPECT_EQ(out[1].kind, 'D');
        EXPECT_EQ(out[1].from, "N0BBB");
        EXPECT_EQ(out[2].data.size(), 200u);
    }
}

TEST(AgwFrame, CallFieldOfTenBytesIsReadAsNineCharacters) {
    std::vector<std::uint8_t> b(36, 0);
    b[4] = 'C';
    std::memcpy(&b[8], "ABCDEFGHIJ", 10); // no NUL in the field
    std::memcpy(&b[18], "N0AAA", 5);
    b[28] = 2;
    b.push_back('o');
    b.push_back('k');
    agw::FrameReader r;
    std::vector<agw::Frame> out;
    ASSERT_TRUE(r.feed(b.data(), b.size(), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].from, "ABCDEFGHI");
    EXPECT_EQ(out[0].to, "N0AAA");
    EXPECT_EQ(std::string(out[0].data.begin(), out[0].data.end()), "ok");
}

TEST(AgwFrame, ReaderRefusesAnImpossibleLength) {
    std::vector<std::uint8_t> h(36, 0);
    h[4] = 'D';
    // The length is little-endian from byte 28, so this top byte asks for 0x7f000000 bytes; the
    // header alone must be refused.
    h[31] = 0x7f;
    agw::FrameReader r;
    std::vector<agw::Frame> out;
    EXPECT_FALSE(r.feed(h.data(), h.size(), out));
}

TEST(Callsign, NormalForm) {
    // -0 is the same as no suffix, 15 is accepted but 16 is not, and seven characters before the
    // suffix are too many.
    struct Case {
        const char* text;
        const char* normal; // nullptr: not a callsign
    } cases[] = {{"n0bbb", "N0BBB"},    {"N0BBB-0", "N0BBB"}, {"N0BBB-15", "N0BBB-15"},
                 {"N0BBB-16", nullptr}, {"N0BBBBB", nullptr}, {"", nullptr},
                 {"N0/BB", nullptr},    {"N0BBB-", nullptr},  {"N0BBB-1x", nullptr}};
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(agw::normalCallsign(c.text, out), c.normal != nullptr) << c.text;
        if (c.normal) {
            EXPECT_EQ(out, c.normal);
        }
    }
}

} // namespace
