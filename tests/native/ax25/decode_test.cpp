// Monitored frames into FrameHeader texts: callsigns, digipeater list, control texts and
// markers, PID, node port, and every length test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/native/ax25/ax25_test_frames.h"
#include "zel/ax25_decode.h"

namespace {

using ax25test::MonitorFrame;
using zel::ax25::decodeCallsign;
using zel::ax25::decodeMonitorFrame;

struct Decoded {
    bool complete = false;
    KivFrameHeader header;
    int32_t infoOffset = -1;
    int32_t infoLength = -1;
    std::string info;
};

// Decodes from a heap copy of exactly length bytes, so that AddressSanitizer sees any read past
// what the node reported. The header starts dirty to show that every unwritten byte is zeroed.
Decoded decode(const std::vector<uint8_t>& bytes, int32_t length) {
    std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + length);
    Decoded d;
    std::memset(&d.header, 0xA5, sizeof d.header);
    d.complete = decodeMonitorFrame(exact.data(), length, &d.header, &d.infoOffset, &d.infoLength);
    if (d.complete) d.info.assign(exact.begin() + d.infoOffset, exact.begin() + d.infoOffset + d.infoLength);
    return d;
}

Decoded decode(const MonitorFrame& frame) { return decode(frame.bytes(), frame.size()); }

// The header a decoded frame must equal byte for byte: zero wherever nothing was written.
KivFrameHeader expectedHeader(const char* portText, const char* source, const char* destination, const char* via,
                              const char* control, int32_t pid, int32_t ui) {
    KivFrameHeader h;
    std::memset(&h, 0, sizeof h);
    std::strcpy(h.portText, portText);
    std::strcpy(h.source, source);
    std::strcpy(h.destination, destination);
    std::strcpy(h.via, via);
    std::strcpy(h.control, control);
    h.pid = pid;
    h.ui = ui;
    return h;
}

void expectHeader(const KivFrameHeader& expected, const KivFrameHeader& actual) {
    EXPECT_STREQ(expected.portText, actual.portText);
    EXPECT_STREQ(expected.source, actual.source);
    EXPECT_STREQ(expected.destination, actual.destination);
    EXPECT_STREQ(expected.via, actual.via);
    EXPECT_STREQ(expected.control, actual.control);
    EXPECT_EQ(expected.pid, actual.pid);
    EXPECT_EQ(expected.ui, actual.ui);
    EXPECT_EQ(0, std::memcmp(&expected, &actual, sizeof expected)) << "bytes outside the texts are not zero";
}

// ---- Callsigns ----

TEST(Ax25DecodeCallsign, LettersDigitsAndSsid) {
    struct Case {
        const char* chars; // the six character bytes before shifting
        int ssid;
        const char* text;
    };
    const Case cases[] = {
        {"AB1CD ", 0, "AB1CD"},     {"AB1CD ", 7, "AB1CD-7"},  {"AB1CD ", 10, "AB1CD-10"}, {"AB1CD ", 12, "AB1CD-12"},
        {"AB1CD ", 15, "AB1CD-15"}, {"N0CALL", 1, "N0CALL-1"}, {"ab1cd ", 0, "ab1cd"}, // lower case kept as it stands
        {"A B-C/", 9, "ABC-9"}, // every other character is left out wherever it stands
        {"      ", 0, ""},      // nothing but padding
        {"      ", 5, "-5"},
    };
    for (const Case& c : cases) {
        uint8_t a[7];
        for (int i = 0; i < 6; ++i) a[i] = static_cast<uint8_t>(c.chars[i] << 1);
        a[6] = static_cast<uint8_t>(0xE0 | (c.ssid << 1) | 1); // C/H set, reserved bits, extension
        char text[10];
        std::memset(text, 'X', sizeof text);
        EXPECT_EQ(a[6], decodeCallsign(a, text)) << c.chars;
        EXPECT_STREQ(c.text, text) << c.chars << " ssid " << c.ssid;
    }
}

TEST(Ax25DecodeCallsign, HighBitOfCharactersAndReservedSsidBitsIgnored) {
    // 0x83 >> 1 is 'A' with bit 0 set: the character is the byte shifted right. Byte 6 with
    // only the reserved bits and SSID 3 differs from the same with bit 7 and extension.
    uint8_t a[7] = {0x83, 0x85, 0x62, 0x40, 0x40, 0x40, 0x66};
    char text[10];
    EXPECT_EQ(0x66, decodeCallsign(a, text));
    EXPECT_STREQ("AB1-3", text);
    // A byte whose shifted value is 0x7F or a control character is not a letter or digit.
    uint8_t b[7] = {0xFE, 0x00, 0x14, 0x82, 0x40, 0x40, 0x1E};
    EXPECT_EQ(0x1E, decodeCallsign(b, text));
    EXPECT_STREQ("A-15", text);
}

// ---- Control field, marker, PID, UI flag ----

struct ControlCase {
    uint8_t control;
    bool destinationC; // command/response bit of the destination
    bool sourceC;      // and of the source
    const char* text;  // expected control text with marker
    bool hasPid;
    bool ui;
};

TEST(Ax25DecodeControl, EveryTextAndMarker) {
    const ControlCase cases[] = {
        // UI: AND 0xEC == 0; PID follows
        {0x03, true, false, "UI^", true, true},
        {0x03, false, false, "UI", true, true},
        {0x03, true, true, "UI", true, true},
        {0x13, true, false, "UI+", true, true},
        {0x13, false, true, "UI-", true, true},
        {0x03, false, true, "UIv", true, true},
        {0x13, false, false, "UI!", true, true},
        {0x13, true, true, "UI!", true, true},
        // I frames: "I", N(R), N(S); PID follows
        {0x34, true, false, "I12+", true, false},
        {0x34, false, false, "I12!", true, false},
        {0x00, true, false, "I00^", true, false},
        {0xEE, false, true, "I77v", true, false},
        {0xFE, false, true, "I77-", true, false},
        {0xA4, false, false, "I52", true, false},
        // S frames: no PID
        {0x01, true, false, "RR0^", false, false},
        {0xF1, false, true, "RR7-", false, false},
        {0x45, true, false, "RNR2^", false, false},
        {0x59, true, false, "REJ2+", false, false},
        {0x89, false, false, "REJ4", false, false},
        {0xAD, true, false, "5^", false, false}, // low bits 0xD: N(R) alone
        {0x1D, false, false, "0!", false, false},
        // U frames other than UI: no PID
        {0x0F, true, false, "DM^", false, false},
        {0x1F, false, true, "DM-", false, false},
        {0x3F, true, false, "SABM+", false, false},
        {0x2F, false, false, "SABM", false, false},
        {0x43, true, false, "DISC^", false, false},
        {0x53, false, false, "DISC!", false, false},
        {0x73, false, true, "UA-", false, false},
        {0x63, true, false, "UA^", false, false},
        {0x87, true, false, "FRMR^", false, false},
        {0x97, false, true, "FRMR-", false, false},
        // AX.25 2.2's U frames
        {0x6F, true, false, "SABME^", false, false},
        {0x7F, true, false, "SABME+", false, false},
        {0x7F, true, true, "SABME!", false, false},
        {0xAF, true, false, "XID^", false, false},
        {0xBF, false, true, "XID-", false, false},
        {0xE3, false, true, "TESTv", false, false},
        {0xF3, true, false, "TEST+", false, false},
        // U frames not in the table: only the marker, or nothing
        {0x27, true, false, "^", false, false},
        {0x27, false, false, "", false, false},
        {0x9F, true, true, "!", false, false},
        {0xCB, false, true, "v", false, false},
    };
    for (const ControlCase& c : cases) {
        MonitorFrame f(1);
        f.addr("APRS", 0, c.destinationC, false).addr("N0CALL", 7, c.sourceC, true).byte(c.control);
        if (c.hasPid) f.byte(0xCF);
        f.text("info");
        const Decoded d = decode(f);
        SCOPED_TRACE(testing::Message() << "control 0x" << std::hex << int(c.control) << " C bits " << c.destinationC
                                        << c.sourceC);
        ASSERT_TRUE(d.complete);
        expectHeader(expectedHeader("{port 1}", "N0CALL-7", "APRS", "", c.text, c.hasPid ? 0xCF : 0, c.ui), d.header);
        EXPECT_EQ("info", d.info); // a frame without PID keeps every byte after the control byte
    }
}

TEST(Ax25DecodeControl, FrameWithoutPidTakesAllBytesAfterControlAsInformation) {
    for (uint8_t control : {0x01, 0x05, 0x09, 0x0D, 0x0F, 0x2F, 0x43, 0x63, 0x87, 0x6F, 0xAF, 0xE3}) {
        const Decoded d = decode(
            MonitorFrame().addr("A", 0, true, false).addr("B", 0, false, true).byte(control).byte(0xF0).text("xy"));
        ASSERT_TRUE(d.complete) << int(control);
        EXPECT_EQ(0, d.header.pid) << int(control);
        EXPECT_EQ(std::string("\xF0xy"), d.info) << int(control);
    }
}

// ---- Node port byte ----

TEST(Ax25DecodeNodePort, LowSevenBitsWhateverBitSeven) {
    const struct {
        uint8_t portByte;
        const char* text;
    } cases[] = {{0x03, "{port 3}"}, {0x83, "{port 3}"},   {0x00, "{port 0}"},
                 {0x80, "{port 0}"}, {0x7F, "{port 127}"}, {0xFF, "{port 127}"}};
    for (const auto& c : cases) {
        const Decoded d =
            decode(MonitorFrame(c.portByte).addr("A", 0, false, false).addr("B", 0, false, true).byte(0x03).byte(0xF0));
        ASSERT_TRUE(d.complete);
        EXPECT_STREQ(c.text, d.header.portText) << int(c.portByte);
    }
}

// ---- Digipeaters ----

struct Digi {
    const char* call;
    int ssid;
    bool repeated;
};

MonitorFrame frameWithDigipeaters(const std::vector<Digi>& digis) {
    MonitorFrame f(2);
    f.addr("CQ", 0, true, false).addr("N0CALL", 0, false, digis.empty());
    for (size_t i = 0; i < digis.size(); ++i)
        f.addr(digis[i].call, digis[i].ssid, digis[i].repeated, i + 1 == digis.size());
    f.byte(0x03).byte(0xF0).text("hello");
    return f;
}

TEST(Ax25DecodeVia, StarRuleAndEmptyTexts) {
    const struct {
        const char* name;
        std::vector<Digi> digis;
        const char* via;
    } cases[] = {
        {"none", {}, ""},
        {"first repeated", {{"RELAY", 0, true}, {"WIDE2", 2, false}}, "RELAY* WIDE2-2 "},
        {"both repeated", {{"RELAY", 0, true}, {"WIDE2", 2, true}}, "RELAY WIDE2-2* "},
        {"neither", {{"RELAY", 0, false}, {"WIDE2", 2, false}}, "RELAY WIDE2-2 "},
        {"single repeated", {{"W1AW", 15, true}}, "W1AW-15* "},
        {"last of three repeated", {{"A", 1, true}, {"B", 10, true}, {"C", 7, true}}, "A-1 B-10 C-7* "},
        {"gap: two stars", {{"A", 0, true}, {"B", 0, false}, {"C", 0, true}, {"D", 0, false}}, "A* B C* D "},
        {"empty text", {{"A", 0, false}, {"", 0, false}, {"B", 0, false}}, "A B "},
        {"punctuation only", {{"A", 0, false}, {"-/-/-/", 0, true}}, "A "},
        // The star belongs to the empty digipeater, which leaves no trace at all.
        {"star on empty text", {{"A", 0, true}, {"", 0, true}, {"B", 0, false}}, "A B "},
        {"all empty", {{"", 0, true}, {"", 0, false}}, ""},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(frameWithDigipeaters(c.digis));
        ASSERT_TRUE(d.complete) << c.name;
        EXPECT_STREQ(c.via, d.header.via) << c.name;
        EXPECT_STREQ("UI^", d.header.control) << c.name;
        EXPECT_EQ(0xF0, d.header.pid) << c.name;
        EXPECT_EQ("hello", d.info) << c.name;
    }
}

TEST(Ax25DecodeVia, EightLongCallsignsWithOneStarFillTheFieldExactly) {
    std::vector<Digi> digis(8, Digi{"ABCDEF", 12, true});
    digis.back().repeated = false; // the star stands after the seventh
    const Decoded d = decode(frameWithDigipeaters(digis));
    ASSERT_TRUE(d.complete);
    const std::string entry = "ABCDEF-12 ";
    std::string expected;
    for (int i = 0; i < 8; ++i) expected += i == 6 ? "ABCDEF-12* " : entry;
    ASSERT_EQ(81u, expected.size());
    EXPECT_EQ(expected, std::string(d.header.via));
}

// More than fits: whole entries are kept while they fit; the rest is cut, and the frame is still
// decoded to its control field, PID and information.
TEST(Ax25DecodeVia, ExcessEntriesAreCutAtAnEntryBoundary) {
    const struct {
        const char* name;
        std::vector<Digi> digis;
        std::string via;
    } cases[] = {
        {"eight with four stars",
         {{"ABCDEF", 12, true},
          {"ABCDEF", 12, false},
          {"ABCDEF", 12, true},
          {"ABCDEF", 12, false},
          {"ABCDEF", 12, true},
          {"ABCDEF", 12, false},
          {"ABCDEF", 12, true},
          {"ABCDEF", 12, false}},
         "ABCDEF-12* ABCDEF-12 ABCDEF-12* ABCDEF-12 ABCDEF-12* ABCDEF-12 ABCDEF-12* "}, // 8th left out
        {"twelve", std::vector<Digi>(12, Digi{"WIDE7", 7, false}),
         "WIDE7-7 WIDE7-7 WIDE7-7 WIDE7-7 WIDE7-7 WIDE7-7 WIDE7-7 WIDE7-7 WIDE7-7 WIDE7-7 "},
        // After an entry that does not fit, a shorter one that would is left out too.
        {"no shorter entry after the cut",
         {{"ABCDEF", 12, false},
          {"ABCDEF", 12, false},
          {"ABCDEF", 12, false},
          {"ABCDEF", 12, false},
          {"ABCDEF", 12, false},
          {"ABCDEF", 12, false},
          {"ABCDEF", 12, false},
          {"ABCDEF", 12, false},
          {"A", 0, false}},
         "ABCDEF-12 ABCDEF-12 ABCDEF-12 ABCDEF-12 ABCDEF-12 ABCDEF-12 ABCDEF-12 ABCDEF-12 "},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(frameWithDigipeaters(c.digis));
        ASSERT_TRUE(d.complete) << c.name;
        EXPECT_EQ(c.via, std::string(d.header.via)) << c.name;
        EXPECT_LE(std::strlen(d.header.via), 81u);
        EXPECT_STREQ("UI^", d.header.control) << c.name;
        EXPECT_EQ("hello", d.info) << c.name;
    }
}

TEST(Ax25DecodeVia, DigipeatersFillingTheWholeBuffer) {
    std::vector<Digi> digis(66, Digi{"D", 1, true});
    MonitorFrame f = frameWithDigipeaters(digis); // 7 + 14 + 66*7 + 2 + 5 = 490 bytes
    ASSERT_LE(f.size(), zel::ax25::kMonitorBufferSize);
    const Decoded d = decode(f);
    ASSERT_TRUE(d.complete);
    EXPECT_LE(std::strlen(d.header.via), 81u);
    EXPECT_EQ("hello", d.info);
}

// ---- Length tests ----

// Every frame cut at every length: complete from the length that holds its PID (or control byte)
// on, with the same texts and the information cut to fit; never complete below it.
TEST(Ax25DecodeLength, TruncatedAtEveryLength) {
    const struct {
        const char* name;
        MonitorFrame frame;
        int32_t infoOffset; // first information byte: the shortest complete frame
    } cases[] = {
        {"UI, two digipeaters",
         MonitorFrame(5)
             .addr("APRS", 0, true, false)
             .addr("N0CALL", 7, false, false)
             .addr("WIDE1", 1, true, false)
             .addr("WIDE2", 2, false, true)
             .byte(0x03)
             .byte(0xF0)
             .text("payload"),
         7 + 14 + 14 + 2},
        {"I frame",
         MonitorFrame(5).addr("B", 0, true, false).addr("A", 0, false, true).byte(0x34).byte(0xF0).text("data"),
         7 + 14 + 2},
        {"RR, one digipeater",
         MonitorFrame(5).addr("B", 0, true, false).addr("A", 0, false, false).addr("R", 0, true, true).byte(0x21),
         7 + 21 + 1},
        {"SABM", MonitorFrame(5).addr("B", 0, true, false).addr("A", 0, false, true).byte(0x3F), 7 + 14 + 1},
        {"unnamed U, info", MonitorFrame(5).addr("B", 0, true, false).addr("A", 0, false, true).byte(0x27).text("zz"),
         7 + 14 + 1},
    };
    for (const auto& c : cases) {
        const Decoded full = decode(c.frame);
        ASSERT_TRUE(full.complete) << c.name;
        ASSERT_EQ(c.infoOffset, full.infoOffset) << c.name;
        for (int32_t length = 0; length <= c.frame.size(); ++length) {
            const Decoded d = decode(c.frame.bytes(), length);
            SCOPED_TRACE(testing::Message() << c.name << ", length " << length);
            if (length < c.infoOffset) {
                EXPECT_FALSE(d.complete);
                EXPECT_EQ(0, d.infoOffset);
                EXPECT_EQ(0, d.infoLength);
            } else {
                ASSERT_TRUE(d.complete);
                EXPECT_EQ(c.infoOffset, d.infoOffset);
                EXPECT_EQ(length - c.infoOffset, d.infoLength);
                expectHeader(full.header, d.header);
            }
        }
    }
}

TEST(Ax25DecodeLength, ExactlyBothAddressesIsNotAFrame) {
    const MonitorFrame f = MonitorFrame().addr("B", 0, true, false).addr("A", 0, false, true);
    ASSERT_EQ(21, f.size());
    EXPECT_FALSE(decode(f).complete);
}

TEST(Ax25DecodeLength, NegativeLengthOrNoBuffer) {
    KivFrameHeader h;
    int32_t offset = 7, count = 7;
    EXPECT_FALSE(decodeMonitorFrame(nullptr, 40, &h, &offset, &count));
    const uint8_t one[1] = {0};
    EXPECT_FALSE(decodeMonitorFrame(one, -1, &h, &offset, &count));
    EXPECT_FALSE(decodeMonitorFrame(one, INT32_MIN, &h, &offset, &count));
    EXPECT_EQ(0, offset);
    EXPECT_EQ(0, count);
}

// A length above the buffer's 500 bytes is taken as 500: the information ends with the buffer.
TEST(Ax25DecodeLength, LengthAboveTheBufferIsBounded) {
    MonitorFrame f(1);
    f.addr("B", 0, true, false).addr("A", 0, false, true).byte(0x03).byte(0xF0);
    while (f.size() < zel::ax25::kMonitorBufferSize) f.byte('x');
    std::vector<uint8_t> buffer = f.bytes(); // exactly 500 bytes on the heap
    for (int32_t reported : {501, 4096, INT32_MAX}) {
        KivFrameHeader h;
        int32_t offset = 0, count = 0;
        ASSERT_TRUE(decodeMonitorFrame(buffer.data(), reported, &h, &offset, &count)) << reported;
        EXPECT_EQ(23, offset);
        EXPECT_EQ(500 - 23, count) << reported;
    }
}

} // namespace
