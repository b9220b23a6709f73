// libFuzzer target for the AX.25 link layer: a station with links in every state, of version 2.0
// (modulo 8) and 2.2 (modulo 128, XID, SREJ), fed arbitrary frames (most of them addressed to it,
// so that they reach a link), time steps and its owner's requests, read from the input as a
// little program. Nothing may crash or hang, and the state stays consistent enough for every call
// to go on.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ax25link/link_layer.h"

namespace {

using namespace ax25link;

Address call(const char* text) {
    Address a;
    parseAddress(text, a);
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LinkSettings s;
    s.baud = 9600;
    s.txDelay = 50;
    s.retries = 3;
    LinkOwner owner;
    owner.answersFor = [](int, const Address& a) { return a.call[0] == 'N'; };
    owner.accept = [](const LinkKey& k, const std::vector<Address>&) { return k.remote.ssid % 2 == 0; };
    LinkLayer layer(s, owner);
    const LinkKey keys[] = {{0, call("N0AAA"), call("N0BBB")}, {0, call("N0AAA"), call("N0CCC-1")}};
    // The address fields of frames from the two peers to us, as commands and as responses.
    const std::uint8_t heads[][14] = {
        {0x9C, 0x60, 0x82, 0x82, 0x82, 0x40, 0xE0, 0x9C, 0x60, 0x84, 0x84, 0x84, 0x40, 0x61},
        {0x9C, 0x60, 0x82, 0x82, 0x82, 0x40, 0x60, 0x9C, 0x60, 0x84, 0x84, 0x84, 0x40, 0xE1},
        {0x9C, 0x60, 0x82, 0x82, 0x82, 0x40, 0xE0, 0x9C, 0x60, 0x86, 0x86, 0x86, 0x40, 0x63},
    };
    Millis now = 0;
    std::vector<Transmission> out;
    std::vector<LinkEvent> events;
    std::size_t at = 0;
    auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const std::uint8_t op = next();
        const LinkKey& key = keys[op >> 7];
        switch (op & 7) {
        case 0:
        case 1: { // a frame: a known address field and a control byte and more, or raw bytes
            std::size_t n = next() % 64;
            std::vector<std::uint8_t> f;
            if ((op & 7) == 0) {
                const std::uint8_t* h = heads[next() % 3];
                f.assign(h, h + 14);
            }
            for (std::size_t i = 0; i < n && at < size; ++i) f.push_back(next());
            layer.frameIn(0, f.data(), f.size(), now);
            break;
        }
        case 2:
            now += next() * 20;
            break;
        case 3: {
            Millis deadline = layer.nextDeadline();
            if (deadline > now) now = deadline;
            break;
        }
        case 4: {
            std::vector<std::uint8_t> bytes(next() * 4, 0x55);
            layer.send(key, bytes.data(), bytes.size(), now);
            break;
        }
        case 5:
            layer.connect(key, {}, now);
            break;
        case 6:
            layer.disconnect(key, (op & 8) != 0, now);
            break;
        case 7:
            layer.setReceiveBusy(key, (op & 8) != 0, now);
            break;
        }
        layer.tick(now);
        out.clear();
        events.clear();
        layer.takeTransmissions(out);
        layer.takeEvents(events);
        for (const LinkKey& k : keys) (void)layer.pending(k);
    }
    return 0;
}
