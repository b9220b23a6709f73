// Callsign texts, address bytes and the frames the link layer reads and builds.
#include "ax25link/xid.h"
#include "tests/native/ax25link/link_fixture.h"

namespace {

using namespace linktest;

// Accepted texts come back in one normal form: "n0aaa-7" is raised to upper case and "-0" is
// dropped, so two spellings of one station give the same text. Refused are a callsign of seven
// characters or none, a blank, an SSID above 15, a missing SSID after "-" and trailing characters.
// "N0AAA-007" is refused although its value, 7, is in range.
TEST(Ax25LinkAddress, Texts) {
    const struct {
        const char* text;
        bool ok;
        const char* normal;
    } cases[] = {
        {"N0AAA", true, "N0AAA"},   {"n0aaa-7", true, "N0AAA-7"},
        {"N0AAA-0", true, "N0AAA"}, {"N0AAA-15", true, "N0AAA-15"},
        {"ABCDEF", true, "ABCDEF"}, {"N0AAA-16", false, ""},
        {"ABCDEFG", false, ""},     {"", false, ""},
        {"-1", false, ""},          {"N0AAA-", false, ""},
        {"N0 AA", false, ""},       {"N0AAA-1X", false, ""},
        {"N0AAA-007", false, ""},
    };
    for (const auto& c : cases) {
        Address a;
        EXPECT_EQ(c.ok, parseAddress(c.text, a)) << c.text;
        // The text is compared only after a successful parse; the "" in the refused rows is a
        // filler.
        if (c.ok) {
            EXPECT_EQ(c.normal, a.text()) << c.text;
        }
    }
}

// The expected bytes come from the test helper, not from the link layer's own encoder, so an error
// made alike in encoding and decoding would still show.
TEST(Ax25LinkAddress, BytesBothWays) {
    std::uint8_t out[7];
    encodeAddress(addr("N0AAA-7"), true, true, out);
    auto expected = ax25test::address("N0AAA", 7, true, true);
    EXPECT_EQ(Bytes(expected.begin(), expected.end()), Bytes(out, out + 7));
    Address back;
    ASSERT_TRUE(decodeAddress(out, back));
    EXPECT_EQ("N0AAA-7", back.text());
    // A blank inside the callsign, a lower-case letter and no callsign at all are no address.
    for (const char* bad : {"N0 AAA", "n0aaa", "      "}) {
        // Decoding is stricter than parsing: parseAddress accepts lower case and raises it, while
        // the same letters arriving as address bytes are refused.
        auto a = ax25test::address(bad, 0, false, true);
        EXPECT_FALSE(decodeAddress(a.data(), back)) << bad;
    }
}

TEST(Ax25LinkFrame, ReadsEachKind) {
    const struct {
        std::uint8_t control;
        FrameType type;
        int ns, nr;
        bool pf;
        bool pid;
    } cases[] = {
        {ctl::i(3, 5, true), FrameType::I, 3, 5, true, true},
        {ctl::rr(2), FrameType::RR, 0, 2, false, false},
        {ctl::rnr(7, true), FrameType::RNR, 0, 7, true, false},
        {ctl::rej(1), FrameType::REJ, 0, 1, false, false},
        {0x0D, FrameType::SREJ, 0, 0, false, false},
        {ctl::SABM, FrameType::SABM, 0, 0, true, false},
        {ctl::SABME, FrameType::SABME, 0, 0, true, false},
        {ctl::DISC, FrameType::DISC, 0, 0, true, false},
        {ctl::UA, FrameType::UA, 0, 0, true, false},
        {ctl::DM0, FrameType::DM, 0, 0, false, false},
        {ctl::FRMR, FrameType::FRMR, 0, 0, true, false},
        {0x03, FrameType::UI, 0, 0, false, true},
        {0xBF, FrameType::XID, 0, 0, true, false},
        {0xE3, FrameType::TEST, 0, 0, false, false},
        {0x27, FrameType::Unknown, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        Bytes raw = peerFrame(c.control, true, bytesOf("xy"), c.pid, {"DIGI1", "DIGI2"});
        Frame f;
        ASSERT_TRUE(parseFrame(raw.data(), raw.size(), f)) << int(c.control);
        EXPECT_EQ(c.type, f.type) << int(c.control);
        EXPECT_EQ(c.pf, f.pollFinal) << int(c.control);
        EXPECT_EQ(c.nr, f.nr) << int(c.control);
        if (c.type == FrameType::I) {
            EXPECT_EQ(c.ns, f.ns);
        }
        EXPECT_EQ(c.pid ? 0xF0 : 0, f.pid);
        EXPECT_EQ("xy", std::string(f.info, f.info + f.infoLength));
        EXPECT_EQ("N0AAA", f.destination.text());
        EXPECT_EQ("N0BBB", f.source.text());
        ASSERT_EQ(2u, f.via.size());
        EXPECT_EQ("DIGI2", f.via[1].text());
        EXPECT_TRUE(f.viaComplete);
        EXPECT_TRUE(f.command);
    }
}

TEST(Ax25LinkFrame, CommandResponseAndRepeatedBits) {
    Frame f;
    Bytes response = peerFrame(ctl::UA, false);
    ASSERT_TRUE(parseFrame(response.data(), response.size(), f));
    EXPECT_FALSE(f.command);
    // The last digipeater has not repeated it yet: the frame is still on its way.
    Bytes onTheWay = peerFrame(ctl::SABM, true, {}, false, {"DIGI1"});
    // Byte 20 is the SSID byte of the third address (2 * 7 + 6), and its top bit says the
    // digipeater has repeated the frame. The mask leaves bit 0 alone, so the address field still
    // ends here.
    onTheWay[20] &= 0x7F;
    ASSERT_TRUE(parseFrame(onTheWay.data(), onTheWay.size(), f));
    EXPECT_FALSE(f.viaComplete);
}

// A version-1 station sets both C bits alike; what the frame is follows from its kind.
TEST(Ax25LinkFrame, OldStyleFramesReadByKind) {
    const struct {
        std::uint8_t control;
        bool pid;
        bool command;
    } cases[] = {
        {ctl::UA, false, false},     {ctl::DM, false, false},
        {ctl::FRMR, false, false},   {ctl::rr(1, true), false, false},
        {ctl::rnr(1), false, false}, {ctl::rej(1), false, false},
        {ctl::SABM, false, true},    {ctl::DISC, false, true},
        {ctl::i(0, 0), true, true},  {0x03, true, true}, // UI
    };
    // Bytes 6 and 13 are the SSID bytes of destination and source, with the C bit on top. Set
    // alike, they no longer tell command from response, so supervisory frames, UA, DM and FRMR
    // count as responses, the rest as commands. RR does so even with its poll/final bit set.
    for (bool bothSet : {false, true}) {
        for (const auto& c : cases) {
            Bytes raw = peerFrame(c.control, true, {}, c.pid);
            raw[6] = static_cast<std::uint8_t>(bothSet ? raw[6] | 0x80 : raw[6] & 0x7F);
            raw[13] = static_cast<std::uint8_t>(bothSet ? raw[13] | 0x80 : raw[13] & 0x7F);
            Frame f;
            ASSERT_TRUE(parseFrame(raw.data(), raw.size(), f)) << int(c.control);
            EXPECT_TRUE(f.oldStyle);
            EXPECT_EQ(c.command, f.command) << int(c.control) << (bothSet ? " both set" : " both clear");
        }
    }
}

TEST(Ax25LinkFrame, Modulo128ControlFields) {
    Bytes i = peerFrame(ctl128::i(100, 77, true), true, bytesOf("x"), true);
    Bytes srej = peerFrame(ctl128::srej(127, false), false);
    Frame f;
    ASSERT_TRUE(parseFrame(i.data(), i.size(), f, 128));
    EXPECT_EQ(FrameType::I, f.type);
    EXPECT_EQ(100, f.ns);
    EXPECT_EQ(77, f.nr);
    EXPECT_TRUE(f.pollFinal);
    EXPECT_EQ(0xF0, f.pid);
    EXPECT_EQ(1u, f.infoLength);
    ASSERT_TRUE(parseFrame(srej.data(), srej.size(), f, 128));
    EXPECT_EQ(FrameType::SREJ, f.type);
    EXPECT_EQ(127, f.nr);
    EXPECT_FALSE(f.pollFinal);
    // 14 address bytes and the first control byte make 15.
    Bytes cut(i.begin(), i.begin() + 15); // the second control byte missing
    EXPECT_FALSE(parseFrame(cut.data(), cut.size(), f, 128));
    Control c = iControl(100, 77, true, 128);
    EXPECT_EQ(ctl128::i(100, 77, true), Bytes(c.bytes, c.bytes + c.length));
    c = sControl(FrameType::SREJ, 127, false, 128);
    EXPECT_EQ(ctl128::srej(127), Bytes(c.bytes, c.bytes + c.length));
}

// The parameters as a 2.2 station offers them on air, and the fields that are no XID.
TEST(Ax25LinkXid, ReadsAndWrites) {
    // The group length 0x0017 counts the 23 bytes after the four-byte head. The receive length is
    // sent in bits: 0x0800 is 2048, hence 256 bytes in n1Rx. 0x0BB8 is the timer's 3000.
    const Bytes heard{0x82, 0x80, 0x00, 0x17, 0x02, 0x02, 0x21, 0x00, 0x03, 0x03, 0x86, 0xA8, 0x22, 0x06,
                      0x02, 0x08, 0x00, 0x08, 0x01, 0x20, 0x09, 0x02, 0x0B, 0xB8, 0x0A, 0x01, 0x0A};
    XidParams p;
    ASSERT_TRUE(decodeXid(heard.data(), heard.size(), p));
    EXPECT_TRUE(p.halfDuplex && p.rej && p.srej && p.multiSrej && p.modulo128 && p.hasOptions);
    EXPECT_FALSE(p.segmenter);
    EXPECT_EQ(256u, p.n1Rx);
    EXPECT_EQ(32, p.windowRx);
    EXPECT_EQ(3000, p.ackTimer);
    EXPECT_EQ(10, p.retries);
    // Byte equality also fixes the order and width in which the parameters are written.
    EXPECT_EQ(heard, encodeXid(p)) << "written as read";
    // In turn: nothing at all, a head cut inside its length, a wrong first byte, and a parameter
    // claiming 5 bytes where the group has 2 left.
    const Bytes bad[] = {
        {}, {0x82, 0x80, 0x00}, {0x83, 0x80, 0x00, 0x00}, {0x82, 0x80, 0x00, 0x04, 0x08, 0x05, 0x01, 0x02}};
    for (const Bytes& b : bad) EXPECT_FALSE(decodeXid(b.data(), b.size(), p)) << b.size();
}

TEST(Ax25LinkFrame, Malformed) {
    Bytes good = peerFrame(ctl::i(0, 0), true, bytesOf("x"), true);
    Bytes noEnd = good;
    noEnd[13] &= 0xFE; // the source claims more addresses follow; the control byte ends none
    Bytes nineDigis = peerFrame(ctl::SABM, true, {}, false, {"D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8", "D9"});
    Bytes eightDigis = peerFrame(ctl::SABM, true, {}, false, {"D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8"});
    Bytes badCall = good;
    // Callsign characters are sent shifted left by one, so their bit 0 is clear; a set bit 0 marks
    // the end of the address field and belongs only in an address's seventh byte.
    badCall[2] = 0x41; // an odd byte inside the callsign
    const struct {
        const char* what;
        Bytes bytes;
        bool ok;
    } cases[] = {
        {"whole", good, true},
        {"no control byte", Bytes(good.begin(), good.begin() + 14), false},
        {"I frame without its PID", Bytes(good.begin(), good.begin() + 15), false},
        {"short address", Bytes(good.begin(), good.begin() + 10), false},
        {"no end of the address field", noEnd, false},
        {"nine digipeaters", nineDigis, false},
        {"eight digipeaters", eightDigis, true},
        {"bad callsign byte", badCall, false},
        {"empty", Bytes(), false},
    };
    for (const auto& c : cases) {
        Frame f;
        EXPECT_EQ(c.ok, parseFrame(c.bytes.data(), c.bytes.size(), f)) << c.what;
    }
}

TEST(Ax25LinkFrame, BuildsWhatItReads) {
    std::vector<Address> via{addr("DIGI1"), addr("DIGI2-3")};
    Bytes info = bytesOf("hello");
    Bytes built = buildFrame(addr("N0AAA"), addr("N0BBB"), via, true, iControl(2, 6, true, 8), true, 0xF0, info.data(),
                             info.size());
    Bytes expected;
    for (auto a : {ax25test::address("N0AAA", 0, true, false), ax25test::address("N0BBB", 0, false, false),
                   ax25test::address("DIGI1", 0, false, false), ax25test::address("DIGI2", 3, false, true)})
        expected.insert(expected.end(), a.begin(), a.end());
    // N(R) 6, P and N(S) 2 give 0xC0 | 0x10 | 0x04 = 0xD4.
    expected.push_back(ctl::i(2, 6, true));
    expected.push_back(0xF0);
    expected.insert(expected.end(), info.begin(), info.end());
    EXPECT_EQ(expected, built);
    // A response: the C bit on the source.
    Bytes ua = buildFrame(addr("N0AAA"), addr("N0BBB"), {}, false, uControl(FrameType::UA, true), false, 0, nullptr, 0);
    EXPECT_EQ(peerFrame(ctl::UA, false, {}, false, {}, "N0AAA").size(), ua.size());
    // 0x60 is SSID 0 with the C bit clear; the source's 0xE1 adds the C bit, 0x80, and the end
    // bit, 0x01, as no digipeater follows.
    EXPECT_EQ(0x60, ua[6]);
    EXPECT_EQ(0xE1, ua[13]);
    EXPECT_EQ(ctl::UA, ua[14]);
    EXPECT_EQ(sControl(FrameType::REJ, 3, false, 8).bytes[0], ctl::rej(3));
    EXPECT_EQ(sControl(FrameType::RNR, 7, true, 8).bytes[0], ctl::rnr(7, true));
}

} // namespace
