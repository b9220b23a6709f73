// FrameHeader texts into UI frames: address encoding, the via split, the "PORT" selection of the
// node port, the digipeater and information limits, and fields that lack their NUL.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/native/ax25/ax25_test_frames.h"
#include "zel/ax25_encode.h"

namespace {

using ax25test::address;
using zel::ax25::buildUnprotoFrame;
using zel::ax25::encodeAddress;
using zel::ax25::kUnprotoBufferSize;
using zel::ax25::kUnprotoRefused;

using Bytes = std::vector<uint8_t>;

// ---- One address ----

TEST(Ax25EncodeAddress, CallsignAndSsidTexts) {
    const struct {
        std::string text;
        bool last;
        std::array<uint8_t, 7> bytes;
    } cases[] = {
        // five letters and SSID 7: 0x40 pads the sixth position; (7 | 0x30) << 1 = 0x6E
        {"ABCDE-7", false, {0x82, 0x84, 0x86, 0x88, 0x8A, 0x40, 0x6E}},
        {"ABCDE-7", true, {0x82, 0x84, 0x86, 0x88, 0x8A, 0x40, 0x6F}},
        {"N0CALL", false, {0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x60}},
        {"N0CALL-15", false, {0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x7E}},
        {"N0CALL-16", false, {0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x60}}, // 16 AND 0x0F is 0
        {"N0CALL-26", true, {0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x75}},  // 26 AND 0x0F is 10
        // seven letters: the first six, and SSID 0 although "-5" follows
        {"ABCDEFG-5", false, {0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x60}},
        // "/" ends the callsign; no "-" is reached
        {"AB/C-3", false, {0x82, 0x84, 0x40, 0x40, 0x40, 0x40, 0x60}},
        {"AB CD-3", false, {0x82, 0x84, 0x40, 0x40, 0x40, 0x40, 0x60}},
        // lower case is sent as it stands
        {"ab1cd", false, {0xC2, 0xC4, 0x62, 0xC6, 0xC8, 0x40, 0x60}},
        {"", true, {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x61}},
        {"-3", false, {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x66}},
        // the SSID is read as a signed decimal number after "-"
        {"AB- 5", false, {0x82, 0x84, 0x40, 0x40, 0x40, 0x40, 0x6A}}, // white space skipped
        {"AB-+5", false, {0x82, 0x84, 0x40, 0x40, 0x40, 0x40, 0x6A}},
        {"AB--1", false, {0x82, 0x84, 0x40, 0x40, 0x40, 0x40, 0x7E}}, // -1 AND 0x0F is 15
        {"AB-5X", false, {0x82, 0x84, 0x40, 0x40, 0x40, 0x40, 0x6A}}, // stops at the first non-digit
        {"AB-X5", false, {0x82, 0x84, 0x40, 0x40, 0x40, 0x40, 0x60}}, // no digit: 0
        {"AB-", false, {0x82, 0x84, 0x40, 0x40, 0x40, 0x40, 0x60}},
        {"AB-99999999999999999999", false, {0x82, 0x84, 0x40, 0x40, 0x40, 0x40, 0x7E}}, // stays at 2^31-1
    };
    for (const auto& c : cases) {
        uint8_t out[7];
        encodeAddress(c.text.c_str(), c.text.size() + 1, out, c.last);
        EXPECT_EQ(Bytes(c.bytes.begin(), c.bytes.end()), Bytes(out, out + 7)) << '"' << c.text << '"';
    }
}

TEST(Ax25EncodeAddress, NeverReadsPastTheField) {
    uint8_t out[7];
    // "ABCDEF-123" fills a 10-byte field without NUL; the "4" after it belongs to the next field.
    const char fields[] = "ABCDEF-1234";
    encodeAddress(fields, 10, out, false);
    EXPECT_EQ(0x76, out[6]); // 123 AND 0x0F is 11, not 1234 AND 0x0F
    encodeAddress("ABCDEFGH", 3, out, false);
    EXPECT_EQ((Bytes{0x82, 0x84, 0x86, 0x40, 0x40, 0x40, 0x60}), Bytes(out, out + 7));
    encodeAddress("AB-7", 2, out, true); // the "-" lies outside the field
    EXPECT_EQ(0x61, out[6]);
    encodeAddress(nullptr, 0, out, false);
    EXPECT_EQ((Bytes{0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x60}), Bytes(out, out + 7));
}

// ---- Whole frames ----

KivFrameHeader header(const std::string& destination, const std::string& source, const std::string& via) {
    KivFrameHeader h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.destination, destination.data(), std::min(destination.size(), sizeof h.destination));
    std::memcpy(h.source, source.data(), std::min(source.size(), sizeof h.source));
    std::memcpy(h.via, via.data(), std::min(via.size(), sizeof h.via));
    return h;
}

// The expected frame: the addresses in order (extension bit on the last), 0x03, 0xF0, the info.
struct Call {
    std::string call;
    int ssid;
};
Bytes frame(const std::vector<Call>& addresses, const std::string& info) {
    Bytes b;
    for (size_t i = 0; i < addresses.size(); ++i) {
        const auto a = address(addresses[i].call, addresses[i].ssid, false, i + 1 == addresses.size());
        b.insert(b.end(), a.begin(), a.end());
    }
    b.push_back(ax25test::kControlUi);
    b.push_back(ax25test::kPidNoLayer3);
    b.insert(b.end(), info.begin(), info.end());
    return b;
}

struct Sent {
    int32_t length;
    int32_t nodePort;
    Bytes bytes;
};

constexpr int32_t kDefaultNodePort = 9;

Sent send(KivFrameHeader& h, const std::string& info) {
    uint8_t out[kUnprotoBufferSize];
    Sent s{};
    s.nodePort = -12345;
    s.length = buildUnprotoFrame(&h, reinterpret_cast<const uint8_t*>(info.data()), static_cast<int32_t>(info.size()),
                                 kDefaultNodePort, out, &s.nodePort);
    if (s.length > 0) s.bytes.assign(out, out + s.length);
    return s;
}

TEST(Ax25EncodeFrame, NoDigipeaters) {
    KivFrameHeader h = header("CQ", "N0CALL-7", "");
    const Sent s = send(h, "hi");
    EXPECT_EQ(16 + 2, s.length);
    EXPECT_EQ(kDefaultNodePort, s.nodePort);
    const Bytes expected = {0x86, 0xA2, 0x40, 0x40, 0x40, 0x40, 0x60, // "CQ", SSID 0, extension 0
                            0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x6F, // "N0CALL", SSID 7, extension 1
                            0x03, 0xF0, 'h',  'i'};                   // UI, no layer 3, information
    EXPECT_EQ(expected, s.bytes);
}

TEST(Ax25EncodeFrame, ViaTokensAndPortSelection) {
    const struct {
        const char* name;
        std::string via;
        int32_t nodePort;
        std::vector<Call> digipeaters;
        std::string viaAfter; // the field's leading bytes after the split
    } cases[] = {
        {"two digipeaters",
         "WIDE1-1 WIDE2-2",
         kDefaultNodePort,
         {{"WIDE1", 1}, {"WIDE2", 2}},
         std::string("WIDE1-1\0WIDE2-2\0", 16)},
        {"runs of blanks",
         "  WIDE1-1   WIDE2-2  ",
         kDefaultNodePort,
         {{"WIDE1", 1}, {"WIDE2", 2}},
         std::string("  WIDE1-1\0  WIDE2-2\0 \0", 22)},
        {"blanks only", "     ", kDefaultNodePort, {}, "     "},
        // "PORT", one other separator character, the number, then the digipeaters
        {"PORT-2 RELAY", "PORT-2 RELAY", 2, {{"RELAY", 0}}, std::string("PORT-2\0RELAY", 12)},
        {"PORT:3", "PORT:3 WIDE2-2", 3, {{"WIDE2", 2}}, std::string("PORT:3\0WIDE2-2", 14)},
        // five characters: the sixth is the end of the token, so no digit is read
        {"PORT2", "PORT2", 0, {}, "PORT2"},
        {"PORT2 and more", "PORT2 WIDE", 0, {{"WIDE", 0}}, std::string("PORT2\0WIDE", 10)},
        // the number is read across the blank that became a NUL; "2" is also a digipeater
        {"PORT 2",
         "PORT 2",
         2,
         {{"2", 0}},
         std::string("PORT\0"
                     "2",
                     6)},
        {"PORT  2 WIDE", "PORT  2 WIDE", 2, {{"2", 0}, {"WIDE", 0}}, std::string("PORT\0 2\0WIDE", 12)},
        {"PORT -3", "PORT -3", -3, {{"", 3}}, std::string("PORT\0-3", 7)}, // signed, as read
        // only beginning with the four letters is enough; a letter in sixth place reads 0
        {"PORTLAND", "PORTLAND WIDE", 0, {{"WIDE", 0}}, std::string("PORTLAND\0WIDE", 13)},
        {"lower case port", "portx12 WIDE", 12, {{"WIDE", 0}}, std::string("portx12\0WIDE", 12)},
        {"POR is not PORT", "POR1 WIDE", kDefaultNodePort, {{"POR1", 0}, {"WIDE", 0}}, std::string("POR1\0WIDE", 9)},
        {"PORT not first", "WIDE PORT3", kDefaultNodePort, {{"WIDE", 0}, {"PORT3", 0}}, std::string("WIDE\0PORT3", 10)},
        // a token that is no callsign is encoded all the same
        {"not a callsign", "*** W1AW*", kDefaultNodePort, {{"", 0}, {"W1AW", 0}}, std::string("***\0W1AW*", 9)},
        {"eight digipeaters",
         "A B C D E F G H",
         kDefaultNodePort,
         {{"A", 0}, {"B", 0}, {"C", 0}, {"D", 0}, {"E", 0}, {"F", 0}, {"G", 0}, {"H", 0}},
         std::string("A\0B\0C\0D\0E\0F\0G\0H", 15)},
        {"PORT and eight",
         "PORT1 A B C D E F G H",
         0,
         {{"A", 0}, {"B", 0}, {"C", 0}, {"D", 0}, {"E", 0}, {"F", 0}, {"G", 0}, {"H", 0}},
         std::string("PORT1\0A\0B\0C\0D\0E\0F\0G\0H", 21)},
        {"PORT-4 and eight",
         "PORT-4 A B C D E F G H-15",
         4,
         {{"A", 0}, {"B", 0}, {"C", 0}, {"D", 0}, {"E", 0}, {"F", 0}, {"G", 0}, {"H", 15}},
         std::string("PORT-4\0A\0B\0C\0D\0E\0F\0G\0H-15", 25)},
    };
    for (const auto& c : cases) {
        KivFrameHeader h = header("APRS", "N0CALL-7", c.via);
        const Sent s = send(h, "info");
        std::vector<Call> addresses = {{"APRS", 0}, {"N0CALL", 7}};
        addresses.insert(addresses.end(), c.digipeaters.begin(), c.digipeaters.end());
        const Bytes expected = frame(addresses, "info");
        EXPECT_EQ(static_cast<int32_t>(expected.size()), s.length) << c.name;
        EXPECT_EQ(14 + 7 * static_cast<int32_t>(c.digipeaters.size()) + 2 + 4, s.length) << c.name;
        EXPECT_EQ(expected, s.bytes) << c.name;
        EXPECT_EQ(c.nodePort, s.nodePort) << c.name;
        EXPECT_EQ(c.viaAfter, std::string(h.via, c.viaAfter.size())) << c.name;
        EXPECT_EQ(std::string(sizeof h.via - c.viaAfter.size(), '\0'),
                  std::string(h.via + c.viaAfter.size(), sizeof h.via - c.viaAfter.size()))
            << c.name;
    }
}

// "PORT" with nothing after it: whatever the host left in the field beyond the text's NUL is not
// read as a number.
TEST(Ax25EncodeFrame, PortAtTheEndOfTheTextReadsNothingBeyondIt) {
    KivFrameHeader h = header("APRS", "N0CALL",
                              std::string("PORT\0"
                                          "7",
                                          6));
    const Sent s = send(h, "x");
    EXPECT_EQ(0, s.nodePort);
    EXPECT_EQ(frame({{"APRS", 0}, {"N0CALL", 0}}, "x"), s.bytes);
}

TEST(Ax25EncodeFrame, MoreThanEightDigipeatersIsRefused) {
    for (const char* via : {"A B C D E F G H I", "PORT-1 A B C D E F G H I",
                            "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 "
                            "21 22 23 24 25 26 27 28 29 30 31 32 33"}) {
        KivFrameHeader h = header("APRS", "N0CALL", via);
        uint8_t out[kUnprotoBufferSize];
        std::memset(out, 0xCC, sizeof out);
        int32_t nodePort = -1;
        EXPECT_EQ(kUnprotoRefused, buildUnprotoFrame(&h, reinterpret_cast<const uint8_t*>("x"), 1, 5, out, &nodePort))
            << via;
        EXPECT_EQ(std::string(sizeof out, '\xCC'), std::string(reinterpret_cast<char*>(out), sizeof out)) << via;
    }
}

TEST(Ax25EncodeFrame, InformationCount) {
    const std::string info(300, 'i');
    const struct {
        int32_t count;
        int32_t sent; // information bytes in the frame, or -1: refused
    } cases[] = {{1, 1}, {254, 254}, {255, 255}, {256, 255}, {0, -1}, {-1, -1}, {257, -1}, {300, -1}};
    for (const auto& c : cases) {
        KivFrameHeader h = header("APRS", "N0CALL", "A B C D E F G H");
        uint8_t out[kUnprotoBufferSize];
        int32_t nodePort = 0;
        const int32_t length =
            buildUnprotoFrame(&h, reinterpret_cast<const uint8_t*>(info.data()), c.count, 5, out, &nodePort);
        if (c.sent < 0) {
            EXPECT_EQ(kUnprotoRefused, length) << c.count;
        } else {
            EXPECT_EQ(14 + 56 + 2 + c.sent, length) << c.count;
            EXPECT_EQ(std::string(c.sent, 'i'), std::string(reinterpret_cast<char*>(out) + 72, c.sent)) << c.count;
        }
    }
}

TEST(Ax25EncodeFrame, NoHeaderOrNoInformationIsRefused) {
    uint8_t out[kUnprotoBufferSize];
    int32_t nodePort = 0;
    EXPECT_EQ(kUnprotoRefused, buildUnprotoFrame(nullptr, reinterpret_cast<const uint8_t*>("x"), 1, 5, out, &nodePort));
    KivFrameHeader h = header("APRS", "N0CALL", "");
    EXPECT_EQ(kUnprotoRefused, buildUnprotoFrame(&h, nullptr, 1, 5, out, &nodePort));
}

// The host's record may hold its texts without NUL: nothing is read past a field, and the split
// writes only inside via.
TEST(Ax25EncodeFrame, FieldsWithoutNul) {
    KivFrameHeader h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.destination, "ABCDEF-123", 10);
    std::memcpy(h.source, "N0CALL-7XY", 10);
    std::memset(h.via, ' ', sizeof h.via);
    std::memcpy(h.via + 72, "WIDE1-1 A-", 10); // "A-" runs into the end of the field
    std::memcpy(h.via + 0, "RELAY", 5);
    std::memcpy(h.control, "5555555555", 10); // digits right after via must not become the SSID
    KivFrameHeader before = h;

    const Sent s = send(h, "x");
    EXPECT_EQ(frame({{"ABCDEF", 11}, {"N0CALL", 7}, {"RELAY", 0}, {"WIDE1", 1}, {"A", 0}}, "x"), s.bytes);
    // Split: the blank after RELAY and after WIDE1-1 became NULs; everything else is as it was.
    before.via[5] = '\0';
    before.via[79] = '\0';
    EXPECT_EQ(0, std::memcmp(&before, &h, sizeof h));
}

} // namespace
