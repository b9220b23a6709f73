// AXUDP datagrams from arbitrary bytes: checked and unwrapped, each frame taken routed to a peer
// and each sender matched against the peers, as a port takes datagrams from the network.
// Input: one byte of maximum frame size (in units of 16, 0 meaning the default), four bytes of
// the sender's address and port, then the datagram.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const size_t maxFrame = data[0] == 0 ? axudp::kDefaultMaxFrame : static_cast<size_t>(data[0]) * 16;
    const axudp::Endpoint sender{static_cast<std::uint32_t>(data[1] & 3), static_cast<std::uint16_t>(data[2] | data[3] << 8)};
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
        [](const std::string&, std::uint32_t& address) {
            address = 1;
            return true;
        });
    static bool started = false;
    if (!started) table.start(0), started = true;

    const std::size_t from = table.from(sender);
    if (from != axudp::PeerTable::kNone && (from >= table.peers().size() || sender.address != 1)) __builtin_trap();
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
