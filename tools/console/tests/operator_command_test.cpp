/*
 * Checks how a typed line becomes an action with a channel and a text, or an invalid action with a
 * hint. The second argument of the parser is the port's channel count, the upper bound for a typed
 * channel. Fixed tables cover the accepted and refused forms, then limits are tested on both
 * sides, and finally random lines check what must hold for any input.
 */
#include "tools/console/operator_command.h"

#include <gtest/gtest.h>

namespace kivconsole {
namespace {

// Command words match in any case. Data keeps the blanks inside it and gains a CR, so "SEND 1"
// alone sends just "\r". The letters c, d and i go out in upper case, whereas the text after cmd
// and param is passed on as typed. Channel 0 is accepted for i but not for send.
TEST(OperatorCommand, ParsesEveryCommand) {
    struct Case {
        const char* line;
        OperatorAction action;
        int32_t channel;
        const char* text;
    } cases[] = {
        {"", OperatorAction::Nothing, 0, ""},
        {"   \t ", OperatorAction::Nothing, 0, ""},
        {"help", OperatorAction::Help, 0, ""},
        {"?", OperatorAction::Help, 0, ""},
        {"send 2 hello  there", OperatorAction::SendData, 2, "hello  there\r"},
        {"SEND 1", OperatorAction::SendData, 1, "\r"},
        {"c 1 K1ABC 127.0.0.1 2323", OperatorAction::Command, 1, "C K1ABC 127.0.0.1 2323"},
        {"c 3", OperatorAction::Command, 3, "C"},
        {"D 2", OperatorAction::Command, 2, "D"},
        {"i 0 K1ABC-5", OperatorAction::Command, 0, "I K1ABC-5"},
        {"cmd 4 X anything", OperatorAction::Command, 4, "X anything"},
        {"version", OperatorAction::Version, 0, ""},
        {"param A 5", OperatorAction::Parameter, 0, "A 5"},
        {"Param m 0", OperatorAction::Parameter, 0, "m 0"},
        {"who", OperatorAction::Who, 0, ""},
        {"close", OperatorAction::ClosePort, 0, ""},
        {"open", OperatorAction::OpenPort, 0, ""},
        {"quit", OperatorAction::Quit, 0, ""},
        {"exit\r", OperatorAction::Quit, 0, ""},
    };
    for (const Case& c : cases) {
        OperatorCommand cmd = parseOperatorLine(c.line, 4);
        EXPECT_EQ(cmd.action, c.action) << c.line << " hint: " << cmd.hint;
        EXPECT_EQ(cmd.channel, c.channel) << c.line;
        EXPECT_EQ(cmd.text, c.text) << c.line;
    }
}

TEST(OperatorCommand, UiFrameWithSourceDestinationAndVia) {
    // The commas between via stations become single blanks in the stored text, the form in which
    // the path is passed on.
    OperatorCommand c = parseOperatorLine("ui K1ABC-7>CQ,RELAY,WIDE2-1 hello all", 4);
    ASSERT_EQ(c.action, OperatorAction::SendUi) << c.hint;
    EXPECT_EQ(c.source, "K1ABC-7");
    EXPECT_EQ(c.destination, "CQ");
    EXPECT_EQ(c.via, "RELAY WIDE2-1");
    EXPECT_EQ(c.text, "hello all\r");

    c = parseOperatorLine("UI K1ABC>BEACON x", 4);
    ASSERT_EQ(c.action, OperatorAction::SendUi);
    EXPECT_EQ(c.via, "");
}

// Whatever the operator types, a line that does not parse gives a one-line hint.
TEST(OperatorCommand, BadLinesGiveOneLineHints) {
    // Covers unknown words, missing and surplus arguments, and channels that are no number or out
    // of range. 99999999999 does not fit 32 bits and must be refused, not wrapped to some valid
    // channel. An empty station between two commas and an 11-character callsign are refused too.
    const char* lines[] = {
        "frobnicate",
        "send",
        "send x hello",
        "send 0 hello",
        "send 5 hello",
        "send -1 hi",
        "send 99999999999 hi",
        "d",
        "d 9",
        "d 1 extra",
        "i 1",
        "cmd 1",
        "param",
        "version now",
        "quit please",
        "ui",
        "ui K1ABC hello",
        "ui >CQ hi",
        "ui K1ABC> hi",
        "ui K1ABC>CQ",
        "ui K1ABC>CQ,,X hi",
        "ui TOOLONGCALL>CQ hi",
    };
    for (const char* line : lines) {
        OperatorCommand c = parseOperatorLine(line, 4);
        EXPECT_EQ(c.action, OperatorAction::Invalid) << line;
        EXPECT_FALSE(c.hint.empty()) << line;
        EXPECT_EQ(c.hint.find('\n'), std::string::npos) << line;
    }
    EXPECT_EQ(parseOperatorLine("send 5 hello", 4).hint, "channel 5 is not between 1 and 4");
}

TEST(OperatorCommand, WritesStayWithin256Bytes) {
    // The added CR counts: 255 characters make 256 bytes and pass, 256 would make 257.
    EXPECT_EQ(parseOperatorLine("send 1 " + std::string(255, 'x'), 4).text.size(), 256u);
    EXPECT_EQ(parseOperatorLine("send 1 " + std::string(256, 'x'), 4).action, OperatorAction::Invalid);
    EXPECT_EQ(parseOperatorLine("ui A>B " + std::string(256, 'x'), 4).action, OperatorAction::Invalid);
    EXPECT_EQ(parseOperatorLine("ui A>B," + std::string(82, 'V') + " x", 4).action, OperatorAction::Invalid);
    // cmd adds no CR, so it takes 257 characters to go over the limit.
    EXPECT_EQ(parseOperatorLine("cmd 1 " + std::string(257, 'x'), 4).action, OperatorAction::Invalid);
}

} // namespace
} // namespace kivconsole

namespace kivconsole {
namespace {

// Random lines of any bytes, built from the command words so that many get past the first
// word: every one parses to an action, and a hint holds only printable characters, whatever
// the operator typed (a hint shows the words it complains about escaped).
TEST(OperatorCommand, AnyBytesParseWithoutHarm) {
    const char* words[] = {"send", "c", "d", "i", "cmd", "ui", "param", "who", "1", "0", "4", "-", ">", ",", " "};
    // A fixed seed makes each run use the same lines, so a failure can be repeated. The arithmetic
    // is unsigned and wraps without undefined behaviour.
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very few steps, bit 0 simply alternating,
        // so the higher bits are used.
        return (seed >> 16) & 0x7FFF;
    };
    for (int n = 0; n < 5000; ++n) {
        std::string line;
        int parts = static_cast<int>(next() % 8);
        for (int p = 0; p < parts; ++p) {
            // Half the parts are command words and half are single bytes of any value, NUL and
            // line ends included.
            if (next() % 2)
                line += words[next() % (sizeof words / sizeof words[0])];
            else
                line += static_cast<char>(next() % 256);
            if (next() % 2) line += ' ';
        }
        // The channel count runs from 0 to 5, so a port with no channels is tried as well.
        OperatorCommand c = parseOperatorLine(line, static_cast<int32_t>(next() % 6));
        if (c.action == OperatorAction::Invalid) {
            EXPECT_FALSE(c.hint.empty());
        }
        // Bytes from 0x80 up fail this whether char is signed or not: as negative values they miss
        // the lower bound, otherwise the upper one.
        for (char h : c.hint) EXPECT_TRUE(h >= 0x20 && h <= 0x7E) << "hint with a control byte: " << c.hint;
        EXPECT_LE(c.text.size(), 256u);
    }
}

} // namespace
} // namespace kivconsole
