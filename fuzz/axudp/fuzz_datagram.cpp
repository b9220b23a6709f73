// AXUDP datagrams from arbitrary bytes: checked and unwrapped, each frame taken routed to a peer
// and each sender matched against the peers, as a port takes datagrams from the network.
// Input: one byte of maximum frame size (in units of 16, 0 meaning the default), four bytes of
// the sender's address (IPv4 or IPv6) and port, then the datagram.
#include <cstdint>
#include <cstring>
#include <vector>

#include "axudp/axudp_datagram.h"
#include "axudp/axudp_peers.h"

namespace {

axudp::PeerSetting peer(const char* call, bool everySsid, std::uint16_t port) {
    axudp::PeerSetting s;
    s.isDefault = call == nullptr;
    if (call) ax25link::parseAddress(call, s.call);
    s.everySsid = everySsid;
    s.host = "h";
    s.port = port;
    return s;
}

// The peers' host has an IPv4 and an IPv6 address; a sender is at one of them or near them.
axudp::Address v6Ending(std::uint8_t last) {
    axudp::Address a;
    a.bytes[0] = 0x20, a.bytes[1] = 0x01, a.bytes[15] = last;
    return a;
}
axudp::Address peerV4() { return axudp::ipv4Address(1); }
axudp::Address peerV6() { return v6Ending(1); }
// Bits 0-1: the address's last part; bit 2: IPv6.
axudp::Address senderAddress(std::uint8_t b) {
    return (b & 4) ? v6Ending(static_cast<std::uint8_t>(b & 3)) : axudp::ipv4Address(static_cast<std::uint32_t>(b & 3));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const size_t maxFrame = data[0] == 0 ? axudp::kDefaultMaxFrame : static_cast<size_t>(data[0]) * 16;
    const axudp::Endpoint sender{senderAddress(data[1]), static_cast<std::uint16_t>(data[2] | data[3] << 8)};
    data += 4, size -= 4;

    const axudp::Received r = axudp::decodeDatagram(data, size, maxFrame);
    const bool longEnough = size >= axudp::kMinFrame + axudp::kFcsBytes;
    if ((r.verdict == axudp::Verdict::TooShort) != !longEnough) __builtin_trap();
    if (longEnough && (r.verdict == axudp::Verdict::Oversized) != (size - axudp::kFcsBytes > maxFrame)) __builtin_trap();
    // A sound datagram's FCS over all of it leaves the CRC-16/X.25 residue.
    if (r.verdict == axudp::Verdict::Frame && axudp::frameCheck(data, size) != 0x0F47) __builtin_trap();
    if (r.verdict == axudp::Verdict::BadFcs && axudp::frameCheck(data, size) == 0x0F47) __builtin_trap();

    static axudp::PeerTable table(
        {peer("N0GAT", true, 1), peer("N0BBB-7", false, 2), peer("N0BBB", true, 3), peer(nullptr, false, 4)},
        [](const std::string&) {
            return std::vector<axudp::Address>{peerV4(), peerV6()};
        });
    static bool started = false;
    if (!started) table.start(0), started = true;

    const std::size_t from = table.from(sender);
    if (from != axudp::PeerTable::kNone &&
        (from >= table.peers().size() || (sender.address != peerV4() && sender.address != peerV6())))
        __builtin_trap();
    if (r.verdict != axudp::Verdict::Frame) return 0;

    std::vector<uint8_t> again;
    if (!axudp::encodeDatagram(r.frame, r.count, again, maxFrame)) __builtin_trap();
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) __builtin_trap();

    // Every frame reaches a peer here (there is a default) unless its address field is unreadable.
    ax25link::Address hop;
    const bool readable = axudp::nextHop(r.frame, r.count, hop);
    const std::size_t to = table.route(r.frame, r.count);
    if (readable != (to != axudp::PeerTable::kNone) || (readable && to >= table.peers().size())) __builtin_trap();
    if (readable) {
        ax25link::Address back;
        if (!ax25link::parseAddress(hop.text(), back) || back != hop) __builtin_trap();
    }
    return 0;
}
