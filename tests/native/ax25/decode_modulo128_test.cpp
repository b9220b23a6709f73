// Links numbered modulo 128 (AX.25 2.2): what the monitor shows for frames in sequence, with the
// table of links that tells two-byte control fields from one-byte ones. The frames are the
// bytes a node library hands over, written out field by field; the first ones are those of a
// Dire Wolf 2.2 link as heard over AGW.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zel/ax25_decode.h"
#include "zel/ax25_link_modes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zel::ax25::LinkModes;

// Addresses, seven bytes each: six characters shifted left by one, then the SSID byte
// (C/H bit 7, reserved bits 5-6 set, SSID in bits 1-4, extension bit 0).
#define N0AAA 0x9C, 0x60, 0x82, 0x82, 0x82, 0x40
#define N0BBB 0x9C, 0x60, 0x84, 0x84, 0x84, 0x40
#define N0CCC 0x9C, 0x60, 0x86, 0x86, 0x86, 0x40
#define RELAY 0xA4, 0x8A, 0x98, 0x82, 0xB2, 0x40
constexpr uint8_t kCommandSsid0 = 0xE0;  // C bit set, SSID 0, more addresses follow
constexpr uint8_t kResponseSsid0 = 0x60; // C bit clear, SSID 0, more addresses follow
constexpr uint8_t kLast = 0x01;          // extension bit: the address field ends here

// A frame from A to B (a command) or from B to A (a response), as N0AAA sends and answers.
#define A_TO_B N0BBB, kCommandSsid0, N0AAA, kResponseSsid0 | kLast
#define B_TO_A N0AAA, kResponseSsid0, N0BBB, kCommandSsid0 | kLast
// The same through RELAY, heard after it repeated them (H bit set) and before (clear).
#define A_TO_B_REPEATED N0BBB, kCommandSsid0, N0AAA, kResponseSsid0, RELAY, 0xE0 | kLast
#define B_TO_A_UNREPEATED N0AAA, kResponseSsid0, N0BBB, kCommandSsid0, RELAY, 0x60 | kLast

struct Heard {
    Bytes frame;         // from the destination address on
    uint8_t nodePort;    // the buffer's port byte
    const char* control; // what the monitor shows
    int32_t pid;
    std::string info;
};

struct Sequence {
    const char* name;
    std::vector<Heard> frames;
};

// The monitor buffer: 4 bytes not read, the port byte, 2 not read, then the frame.
Bytes monitored(const Heard& h) {
    Bytes b(7 + h.frame.size(), 0xEE);
    b[4] = h.nodePort;
    std::copy(h.frame.begin(), h.frame.end(), b.begin() + 7);
    return b;
}

void expectSequence(const Sequence& s, LinkModes* links) {
    for (size_t i = 0; i < s.frames.size(); ++i) {
        const Heard& h = s.frames[i];
        SCOPED_TRACE(testing::Message() << s.name << ", frame " << i << " (" << h.control << ")");
        const Bytes buffer = monitored(h);
        KivFrameHeader header;
        int32_t offset = 0, count = 0;
        ASSERT_TRUE(zel::ax25::decodeMonitorFrame(buffer.data(), static_cast<int32_t>(buffer.size()), &header, &offset,
                                                  &count, links));
        EXPECT_STREQ(h.control, header.control);
        EXPECT_EQ(h.pid, header.pid);
        EXPECT_EQ(0, header.ui);
        EXPECT_EQ(h.info, std::string(buffer.begin() + offset, buffer.begin() + offset + count));
    }
}

TEST(Ax25DecodeModulo128, LinksInSequence) {
    const Sequence sequences[] = {
        {"a 2.2 link from set-up to tear-down",
         {
             {{A_TO_B, 0xAF, 0x82, 0x80}, 0, "XID^", 0, "\x82\x80"},         // XID, then its parameters
             {{A_TO_B, 0x7F}, 0, "SABME+", 0, ""},                           // SABME, poll
             {{B_TO_A, 0x73}, 0, "UA-", 0, ""},                              // UA, final
             {{A_TO_B, 0x00, 0x00, 0xF0, 'h', 'i'}, 0, "I0.0^", 0xF0, "hi"}, // I: N(S) 0; N(R) 0, P 0; PID
             {{B_TO_A, 0x01, 0x02}, 0, "RR1v", 0, ""},                       // RR; N(R) 1, F 0
             {{A_TO_B, 0x02, 0x03, 0xF0, 'x'}, 0, "I1.1+", 0xF0, "x"},       // I: N(S) 1; N(R) 1, P 1
             {{A_TO_B, 0xFE, 0xFF, 0xCF}, 0, "I127.127+", 0xCF, ""},         // the largest numbers
             {{B_TO_A, 0x05, 0xC8}, 0, "RNR100v", 0, ""},                    // RNR; N(R) 100
             {{B_TO_A, 0x09, 0x15}, 0, "REJ10-", 0, ""},                     // REJ; N(R) 10, F 1
             {{B_TO_A, 0x0D, 0x0A}, 0, "SREJ5v", 0, ""},                     // SREJ; N(R) 5
             {{A_TO_B, 0x53}, 0, "DISC+", 0, ""},                            // DISC, poll
             {{B_TO_A, 0x01, 0x04}, 0, "RR2v", 0, ""},                       // sent before the DISC came
             {{B_TO_A, 0x73}, 0, "UA-", 0, ""},                              // the link is down
             {{A_TO_B, 0x00, 0xF0, 'a'}, 0, "I00^", 0xF0, "a"},              // modulo 8 again
         }},
        {"SABM starts a modulo-8 link over the same pair",
         {
             {{A_TO_B, 0x7F}, 0, "SABME+", 0, ""},
             {{A_TO_B, 0x3F}, 0, "SABM+", 0, ""},
             {{A_TO_B, 0x34, 0xF0, 'z'}, 0, "I12+", 0xF0, "z"},
         }},
        {"DM ends it (a refused SABME)",
         {
             {{A_TO_B, 0x7F}, 0, "SABME+", 0, ""},
             {{B_TO_A, 0x1F}, 0, "DM-", 0, ""},
             {{A_TO_B, 0x00, 0x00, 0xF0}, 0, "I00^", 0x00, "\xF0"},
         }},
        {"a UA that answers no DISC leaves the link as it is",
         {
             {{A_TO_B, 0x7F}, 0, "SABME+", 0, ""},
             {{B_TO_A, 0x73}, 0, "UA-", 0, ""},
             {{B_TO_A, 0x73}, 0, "UA-", 0, ""},
             {{B_TO_A, 0x00, 0x00, 0xF0}, 0, "I0.0v", 0xF0, ""},
         }},
        {"only that link: other pairs, other ports and other SSIDs stay modulo 8",
         {
             {{A_TO_B, 0x7F}, 0, "SABME+", 0, ""},
             {{N0CCC, kCommandSsid0, N0AAA, kResponseSsid0 | kLast, 0x00, 0xF0}, 0, "I00^", 0xF0, ""},
             {{A_TO_B, 0x00, 0xF0}, 1, "I00^", 0xF0, ""}, // heard on node port 1
             {{N0BBB, kCommandSsid0 | 0x02, N0AAA, kResponseSsid0 | kLast, 0x00, 0xF0}, 0, "I00^", 0xF0, ""}, // N0BBB-1
             {{B_TO_A, 0x00, 0x00, 0xF0}, 0x80, "I0.0v", 0xF0, ""}, // port byte's bit 7 is not the port
         }},
        {"digipeated frames belong to the link",
         {
             {{A_TO_B_REPEATED, 0x7F}, 0, "SABME+", 0, ""},
             {{B_TO_A_UNREPEATED, 0x01, 0x02}, 0, "RR1v", 0, ""},
             {{A_TO_B_REPEATED, 0x00, 0x00, 0xF0, 'd'}, 0, "I0.0^", 0xF0, "d"},
         }},
        {"an S frame that only fits two control bytes: the set-up was missed",
         {
             {{B_TO_A, 0x01, 0x02}, 0, "RR1v", 0, ""},
             {{A_TO_B, 0x00, 0x00, 0xF0, 'm'}, 0, "I0.0^", 0xF0, "m"},
         }},
        {"an S frame of one byte on a modulo-128 link is read as it is",
         {
             {{A_TO_B, 0x7F}, 0, "SABME+", 0, ""},
             {{B_TO_A, 0x21}, 0, "RR1v", 0, ""},
         }},
    };
    for (const Sequence& s : sequences) {
        LinkModes links;
        expectSequence(s, &links);
    }
}

TEST(Ax25DecodeModulo128, WithoutTheTableOnlyTheFrameSpeaks) {
    // No history: a SABME is named, but the I frame after it reads with one control byte; the
    // two-byte RR still reads right.
    const Sequence s = {"no table",
                        {
                            {{A_TO_B, 0x7F}, 0, "SABME+", 0, ""},
                            {{A_TO_B, 0x00, 0x00, 0xF0, 'h'}, 0, "I00^", 0x00, "\xF0h"},
                            {{B_TO_A, 0x01, 0x02}, 0, "RR1v", 0, ""},
                        }};
    expectSequence(s, nullptr);
}

TEST(Ax25DecodeModulo128, TwoByteFramesCutShortAreIncomplete) {
    // An I frame of a modulo-128 link needs both control bytes and its PID.
    LinkModes links;
    const Heard sabme = {{A_TO_B, 0x7F}, 0, "", 0, ""};
    const Bytes first = monitored(sabme);
    KivFrameHeader header;
    int32_t offset = 0, count = 0;
    ASSERT_TRUE(zel::ax25::decodeMonitorFrame(first.data(), static_cast<int32_t>(first.size()), &header, &offset,
                                              &count, &links));
    const Bytes frame = monitored({{A_TO_B, 0x02, 0x03, 0xF0, 'x'}, 0, "", 0, ""});
    const int32_t pidEnd = 7 + 14 + 3;
    for (int32_t length = 7 + 14; length <= static_cast<int32_t>(frame.size()); ++length) {
        const Bytes cut(frame.begin(), frame.begin() + length); // exactly length bytes on the heap
        const bool complete = zel::ax25::decodeMonitorFrame(cut.data(), length, &header, &offset, &count, &links);
        EXPECT_EQ(length >= pidEnd, complete) << length;
        if (complete) {
            EXPECT_STREQ("I1.1+", header.control);
            EXPECT_EQ(pidEnd, offset);
        }
    }
}

TEST(Ax25LinkModes, OldestLinkIsForgottenWhenTheTableIsFull) {
    // Links N0AAA-0 .. N0AAA-15 with N0BBB and N0CCC: 32 links fill the table.
    auto key = [](int n) {
        uint8_t a[7] = {N0AAA, static_cast<uint8_t>(0x60 | ((n % 16) << 1))};
        uint8_t b[7] = {N0BBB, 0x61};
        if (n >= 16) b[2] = b[3] = b[4] = 0x86; // N0CCC
        if (n >= 32) b[5] = 0x88;               // N0CCCD
        return zel::ax25::linkKeyOf(0, a, b);
    };
    LinkModes links;
    for (int n = 0; n < LinkModes::kCapacity; ++n) links.noteUFrame(key(n), 0x7F);
    ASSERT_TRUE(links.extended(key(0))); // used again: now the newest
    links.noteUFrame(key(32), 0x6F);     // one more link
    EXPECT_TRUE(links.extended(key(32)));
    EXPECT_TRUE(links.extended(key(0)));
    EXPECT_FALSE(links.extended(key(1))) << "the link used longest ago goes";
    for (int n = 2; n < LinkModes::kCapacity; ++n) EXPECT_TRUE(links.extended(key(n))) << n;
    // A link that ended frees its entry without pushing another out.
    links.noteUFrame(key(5), 0x0F); // DM
    links.noteUFrame(key(1), 0x7F);
    for (int n = 0; n <= 32; ++n) EXPECT_EQ(n != 5, links.extended(key(n))) << n;
}

} // namespace
