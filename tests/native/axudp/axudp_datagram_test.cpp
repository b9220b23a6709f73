// AXUDP datagrams: the FCS against known values, a frame to its datagram byte for byte, and each
// reason a datagram is dropped.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "axudp/axudp_datagram.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// SABME with the poll bit from N0BBB to N0MBX via N0GAT, which has repeated it, and its FCS
// (0x1947, from a bit-at-a-time CRC-16/X.25 written apart from the one under test).
const Bytes kSabme{0x9C, 0x60, 0x9A, 0x84, 0xB0, 0x40, 0xE0, 0x9C, 0x60, 0x84, 0x84,
                   0x84, 0x40, 0x60, 0x9C, 0x60, 0x8E, 0x82, 0xA8, 0x40, 0xE1, 0x7F};
const Bytes kSabmeDatagram = [] {
    Bytes d = kSabme;
    d.push_back(0x47);
    d.push_back(0x19);
    return d;
}();

// A UI frame N0BBB>N0MBX,N0GAT* (information C0 DB 00 41 42) as ax25ipd (Debian's ax25-apps)
// sent it on loopback after repeating it: the frame, then its FCS 0x216C low byte first.
const Bytes kFromAnotherGateway{0x9C, 0x60, 0x9A, 0x84, 0xB0, 0x40, 0xE0, 0x9C, 0x60, 0x84, 0x84,
                                0x84, 0x40, 0x60, 0x9C, 0x60, 0x8E, 0x82, 0xA8, 0x40, 0xE1, 0x03,
                                0xF0, 0xC0, 0xDB, 0x00, 0x41, 0x42, 0x6C, 0x21};

TEST(AxudpDatagram, FrameCheckOfKnownInputs) {
    const std::string check = "123456789";
    EXPECT_EQ(0x906E, axudp::frameCheck(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()));
    EXPECT_EQ(0x0000, axudp::frameCheck(nullptr, 0));
    EXPECT_EQ(0x1947, axudp::frameCheck(kSabme.data(), kSabme.size()));
}

TEST(AxudpDatagram, AFrameGoesWithItsFcsLowByteFirst) {
    Bytes out{0xAA}; // appended to what is there
    ASSERT_TRUE(axudp::encodeDatagram(kSabme.data(), kSabme.size(), out));
    Bytes expected{0xAA};
    expected.insert(expected.end(), kSabmeDatagram.begin(), kSabmeDatagram.end());
    EXPECT_EQ(expected, out);

    out.clear();
    ASSERT_TRUE(axudp::encodeDatagram(kFromAnotherGateway.data(), kFromAnotherGateway.size() - 2, out));
    EXPECT_EQ(kFromAnotherGateway, out) << "as another gateway sends the same frame";

    out.clear();
    EXPECT_FALSE(axudp::encodeDatagram(kSabme.data(), axudp::kMinFrame - 1, out)) << "no peer takes it";
    EXPECT_FALSE(axudp::encodeDatagram(kSabme.data(), kSabme.size(), out, kSabme.size() - 1)) << "over the maximum";
    EXPECT_TRUE(out.empty());
}

TEST(AxudpDatagram, ReceivedDatagramsAndTheReasonsToDrop) {
    auto changed = [](std::size_t at, std::uint8_t bits) {
        Bytes d = kSabmeDatagram;
        d[at] ^= bits;
        return d;
    };
    Bytes swappedFcs = kSabmeDatagram;
    std::swap(swappedFcs[22], swappedFcs[23]);
    const Bytes shortestFrame(axudp::kMinFrame, 0x40);
    Bytes shortest;
    axudp::encodeDatagram(shortestFrame.data(), shortestFrame.size(), shortest);
    Bytes big(axudp::kDefaultMaxFrame + 1, 0x40);
    Bytes oversized;
    axudp::encodeDatagram(big.data(), big.size(), oversized, big.size()); // a sound FCS, yet too long

    const struct {
        const char* what;
        Bytes datagram;
        axudp::Verdict verdict;
    } cases[] = {
        {"the SABME", kSabmeDatagram, axudp::Verdict::Frame},
        {"another gateway's", kFromAnotherGateway, axudp::Verdict::Frame},
        {"the shortest frame", shortest, axudp::Verdict::Frame},
        {"empty", {}, axudp::Verdict::TooShort},
        {"one byte short of the shortest", Bytes(shortest.begin(), shortest.end() - 1), axudp::Verdict::TooShort},
        {"one bit of the address changed", changed(3, 0x02), axudp::Verdict::BadFcs},
        {"one bit of the FCS changed", changed(23, 0x80), axudp::Verdict::BadFcs},
        {"FCS high byte first", swappedFcs, axudp::Verdict::BadFcs},
        {"a frame over the maximum", oversized, axudp::Verdict::Oversized},
    };
    axudp::Counters counters;
    for (const auto& c : cases) {
        const axudp::Received r = axudp::decodeDatagram(c.datagram.data(), c.datagram.size());
        counters.count(r.verdict);
        EXPECT_EQ(c.verdict, r.verdict) << c.what << ": " << axudp::verdictText(r.verdict);
        if (r.verdict != axudp::Verdict::Frame) continue;
        EXPECT_EQ(c.datagram.data(), r.frame) << c.what;
        EXPECT_EQ(c.datagram.size() - 2, r.count) << c.what;
    }
    EXPECT_EQ(3u, counters.frames);
    EXPECT_EQ(2u, counters.tooShort);
    EXPECT_EQ(3u, counters.badFcs);
    EXPECT_EQ(1u, counters.oversized);
    EXPECT_EQ(6u, counters.dropped());

    const axudp::Received smaller = axudp::decodeDatagram(kSabmeDatagram.data(), kSabmeDatagram.size(), 21);
    EXPECT_EQ(axudp::Verdict::Oversized, smaller.verdict) << "the caller's maximum";
}

} // namespace
