/*
 * Compares whole output strings, so a change of spacing, field order or escaping in the console's
 * event lines fails here. One entry point takes the port, kind, channel and raw bytes and picks
 * the layout by kind. Status records and monitored frames have formatters of their own, which are
 * also tested directly. The frame header is passed separately from the frame's information bytes
 * and is null for the other kinds.
 */
#include "tools/console/event_format.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kivconsole {
namespace {

TEST(EventFormat, EscapesEveryByteThatWouldBreakTheLine) {
    struct Case {
        // Held as std::string because the input may contain NUL. The case built with length 5
        // keeps n, u, l, NUL and x, where a plain literal would stop after "nul".
        std::string bytes;
        const char* shown;
    } cases[] = {
        {"plain text 123", "plain text 123"},
        {"a\rb\nc\td", "a\\rb\\nc\\td"},
        {"back\\slash \"quote\"", "back\\\\slash \\\"quote\\\""},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[2J\x7f\x80\xff", "\\x1B[2J\\x7F\\x80\\xFF"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeBytes(c.bytes.data(), c.bytes.size()), c.shown);
}

TEST(EventFormat, TimestampHasFixedWidth) {
    ClockTime t;
    t.hour = 9;
    t.minute = 5;
    t.second = 3;
    t.millisecond = 7;
    EXPECT_EQ(timestamp(t), "09:05:03.007");
}

TEST(EventFormat, CommandAndDataLines) {
    const char text[] = "(2) CONNECTED to K1ABC";
    // The size is passed without the literal's closing NUL, which would otherwise be printed as
    // \x00 at the end of the text.
    EXPECT_EQ(formatEvent(1, KIV_KIND_COMMAND, 2, text, sizeof text - 1, nullptr),
              "port 1 ch 2 COMMAND \"(2) CONNECTED to K1ABC\"");
    // DATA lines give the count of raw bytes: "hello\r" is 6, though its escaped form takes 7
    // characters. COMMAND lines carry no count.
    EXPECT_EQ(formatEvent(1, KIV_KIND_DATA, 3, "hello\r", 6, nullptr), "port 1 ch 3 DATA 6 \"hello\\r\"");
    EXPECT_EQ(formatEvent(1, KIV_KIND_DATA, -1, "", 0, nullptr), "port 1 ch -1 DATA 0 \"\"");
    // A kind without a name still gives a full line, with its number, the byte count and the
    // escaped bytes.
    EXPECT_EQ(formatEvent(1, 99, 0, "x", 1, nullptr), "port 1 ch 0 KIND 99 1 \"x\"");
}

TEST(EventFormat, StatusRecordFieldByField) {
    // The six values are set in the same order as the line prints them, so a swapped field shows
    // up as a wrong number.
    KivChannelStatus s{2, 0, 1, 500, 77, 0};
    EXPECT_EQ(formatEvent(1, KIV_KIND_STATUS, 4, &s, sizeof s, nullptr),
              "port 1 ch 4 STATUS pendingFrames=2 reserved1=0 stateCode=1 freeBuffers=500 hostTag=77 reserved2=0");
    KivChannelStatus odd{-1, 5, 0, 0, -3, 9};
    EXPECT_EQ(formatStatus(&odd, sizeof odd),
              "pendingFrames=-1 reserved1=5 stateCode=0 freeBuffers=0 hostTag=-3 reserved2=9");
    // A record of the wrong size is shown as bytes, never read past its end.
    EXPECT_EQ(formatStatus("\x01\x02", 2), "(2 bytes, a status record has 24) \"\\x01\\x02\"");
}

// strcpy checks no bounds, so each argument must fit its field with its NUL: at most 9 characters
// for the callsigns and the control text, whose fields are 10 bytes wide.
KivFrameHeader header(const char* src, const char* dst, const char* via, const char* ctl, int32_t pid) {
    KivFrameHeader h{};
    h.port = 1;
    std::strcpy(h.source, src);
    std::strcpy(h.destination, dst);
    std::strcpy(h.via, via);
    std::strcpy(h.control, ctl);
    std::strcpy(h.portText, "{port 1}");
    h.pid = pid;
    h.ui = 0;
    return h;
}

// An empty via drops the word "via" as well, and pid 0 reads "none". An empty control text is not
// dropped, which leaves two blanks after "ctl".
TEST(EventFormat, MonitorLineFromTheFrameHeader) {
    struct Case {
        KivFrameHeader h;
        std::string info;
        const char* line;
    } cases[] = {
        {header("K1ABC-7", "CQ", "RELAY* WIDE2 ", "UI^", 0xF0), "hello\r",
         "fm K1ABC-7 to CQ via RELAY* WIDE2 ctl UI^ pid F0 {port 1} \"hello\\r\""},
        {header("K1ABC", "N0CALL", "", "SABM+", 0), "", "fm K1ABC to N0CALL ctl SABM+ pid none {port 1} \"\""},
        {header("K1ABC", "N0CALL", "", "I12+", 0xCF), "x", "fm K1ABC to N0CALL ctl I12+ pid CF {port 1} \"x\""},
        {header("A", "B", "", "", 0), "", "fm A to B ctl  pid none {port 1} \"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatMonitor(c.h, c.info.data(), static_cast<int32_t>(c.info.size())), c.line);

    KivFrameHeader h = header("K1ABC", "CQ", "", "UI", 0xF0);
    // The port shown is the argument 5, not the 1 stored in the header.
    EXPECT_EQ(formatEvent(5, KIV_KIND_UNPROTO, 0, "hi", 2, &h),
              "port 5 ch 0 MONITOR fm K1ABC to CQ ctl UI pid F0 {port 1} \"hi\"");
}

// Texts that fill their fields without a NUL end at the field, and odd bytes are escaped.
TEST(EventFormat, MonitorFieldsAreBoundedAndEscaped) {
    KivFrameHeader h{};
    std::memset(h.source, 'S', sizeof h.source); // no NUL: runs into destination
    std::memcpy(h.destination, "D\x01\0", 3);
    std::memset(h.via, 'V', sizeof h.via);
    std::memset(h.control, 'C', sizeof h.control);
    std::memset(h.portText, 'P', sizeof h.portText);
    h.pid = 0x1F0; // only the byte counts
    std::string line = formatMonitor(h, "", 0);
    EXPECT_EQ(line, "fm " + std::string(10, 'S') + " to D\\x01 via " + std::string(82, 'V') + " ctl " +
                        std::string(10, 'C') + " pid F0 " + std::string(20, 'P') + " \"\"");
}

} // namespace
} // namespace kivconsole
