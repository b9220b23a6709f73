// One station's link layer on a clock the test moves, with the peer's frames built byte by byte
// (tests/native/ax25/ax25_test_frames.h) and the station's frames read back.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ax25link/link_layer.h"
#include "tests/native/ax25/ax25_test_frames.h"

namespace linktest {

using namespace ax25link;
using Bytes = std::vector<std::uint8_t>;

// A text that does not parse fails the test through EXPECT but does not stop it; a is returned all
// the same.
inline Address addr(const std::string& text) {
    Address a;
    EXPECT_TRUE(parseAddress(text, a)) << text;
    return a;
}

// Control bytes, written out as the frames stand on air.
namespace ctl {
inline std::uint8_t i(int ns, int nr, bool p = false) {
    return static_cast<std::uint8_t>(nr << 5 | (p ? 0x10 : 0) | ns << 1);
}
inline std::uint8_t rr(int nr, bool pf = false) { return static_cast<std::uint8_t>(nr << 5 | (pf ? 0x10 : 0) | 0x01); }
inline std::uint8_t rnr(int nr, bool pf = false) { return static_cast<std::uint8_t>(nr << 5 | (pf ? 0x10 : 0) | 0x05); }
inline std::uint8_t rej(int nr, bool pf = false) { return static_cast<std::uint8_t>(nr << 5 | (pf ? 0x10 : 0) | 0x09); }
constexpr std::uint8_t SABM = 0x3F, SABME = 0x7F, DISC = 0x53, UA = 0x73, DM = 0x1F, DM0 = 0x0F, FRMR = 0x97,
                       UA0 = 0x63, XID = 0xBF, XID0 = 0xAF;
} // namespace ctl

// The two-byte control fields of I and S frames on a modulo-128 link.
namespace ctl128 {
using Two = std::vector<std::uint8_t>;
inline Two i(int ns, int nr, bool p = false) {
    return {static_cast<std::uint8_t>(ns << 1), static_cast<std::uint8_t>(nr << 1 | (p ? 1 : 0))};
}
inline Two s(std::uint8_t kind, int nr, bool pf) { return {kind, static_cast<std::uint8_t>(nr << 1 | (pf ? 1 : 0))}; }
inline Two rr(int nr, bool pf = false) { return s(0x01, nr, pf); }
inline Two rnr(int nr, bool pf = false) { return s(0x05, nr, pf); }
inline Two rej(int nr, bool pf = false) { return s(0x09, nr, pf); }
inline Two srej(int nr, bool pf = false) { return s(0x0D, nr, pf); }
} // namespace ctl128

// The peer's frame to us: N0BBB to N0AAA, as a command (C bit on the destination) or a response,
// through digipeaters that have all repeated it.
inline Bytes peerFrame(const Bytes& control, bool command, const Bytes& info = {}, bool withPid = false,
                       const std::vector<std::string>& via = {}, const std::string& to = "N0AAA") {
    Bytes f;
    auto put = [&f](const std::array<std::uint8_t, 7>& a) { f.insert(f.end(), a.begin(), a.end()); };
    put(ax25test::address(to, 0, command, false));
    put(ax25test::address("N0BBB", 0, !command, via.empty()));
    for (std::size_t n = 0; n < via.size(); ++n) put(ax25test::address(via[n], 0, true, n + 1 == via.size()));
    f.insert(f.end(), control.begin(), control.end());
    if (withPid) f.push_back(0xF0);
    f.insert(f.end(), info.begin(), info.end());
    return f;
}
inline Bytes peerFrame(std::uint8_t control, bool command, const Bytes& info = {}, bool withPid = false,
                       const std::vector<std::string>& via = {}, const std::string& to = "N0AAA") {
    return peerFrame(Bytes{control}, command, info, withPid, via, to);
}
inline Bytes peerI(int ns, int nr, const Bytes& info, bool p = false) {
    return peerFrame(ctl::i(ns, nr, p), true, info, true);
}
inline Bytes peerI128(int ns, int nr, const Bytes& info, bool p = false) {
    return peerFrame(ctl128::i(ns, nr, p), true, info, true);
}

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

class Station : public ::testing::Test {
protected:
    LinkSettings settings;
    Millis now = 1000;
    bool claim = true, take = true;
    std::vector<Address> acceptedPath;
    std::unique_ptr<LinkLayer> layer;
    std::vector<Transmission> sent;
    std::vector<LinkEvent> events;
    LinkKey key{0, addr("N0AAA"), addr("N0BBB")};
    int modulus = 8;        // how drain() reads the station's I and S frames
    Millis roundTrip = 200; // from our SABM to the peer's UA in connectOut()

    Station() {
        settings.baud = 9600;
        settings.txDelay = 50;
        settings.t1 = 3000;
        settings.ackDelay = 300;
        settings.allowV22 = false; // version 2.0 unless a test asks for 2.2
        settings.window = 4;
    }
    void start() {
        LinkOwner owner;
        owner.answersFor = [this](int, const Address& call) { return claim && call == addr("N0AAA"); };
        owner.accept = [this](const LinkKey&, const std::vector<Address>& path) {
            acceptedPath = path;
            return take;
        };
        layer = std::make_unique<LinkLayer>(settings, owner);
    }
    void SetUp() override { start(); }

    // What the station sent since the last call, as parsed frames (info copied out).
    struct Out {
        Frame f;
        Bytes info;
        Bytes raw;
    };
    std::vector<Out> drain() {
        sent.clear();
        layer->takeTransmissions(sent);
        std::vector<Out> r;
        for (auto& t : sent) {
            Out o;
            o.raw = t.frame;
            EXPECT_TRUE(parseFrame(t.frame.data(), t.frame.size(), o.f, modulus));
            o.info.assign(o.f.info, o.f.info + o.f.infoLength);
            o.f.info = nullptr;
            r.push_back(std::move(o));
        }
        return r;
    }
    std::vector<LinkEvent> drainEvents() {
        events.clear();
        layer->takeEvents(events);
        return events;
    }
    void hear(const Bytes& frame) { layer->frameIn(0, frame.data(), frame.size(), now); }
    void advance(Millis ms) {
        Millis until = now + ms;
        for (;;) {
            Millis next = layer->nextDeadline();
            if (next < 0 || next > until) break;
            now = std::max(now, next);
            layer->tick(now);
        }
        now = until;
        layer->tick(now);
    }
    // Connected, both ways clear, nothing left to drain.
    void connectOut() {
        ASSERT_TRUE(layer->connect(key, {}, now));
        advance(roundTrip);
        hear(peerFrame(ctl::UA, false));
        drain();
        auto ev = drainEvents();
        ASSERT_EQ(1u, ev.size());
        ASSERT_EQ(LinkEvent::Kind::Up, ev[0].kind);
    }
    Bytes received() {
        Bytes all;
        for (auto& e : drainEvents())
            if (e.kind == LinkEvent::Kind::Data) all.insert(all.end(), e.data.begin(), e.data.end());
        return all;
    }
};

// The command flag matters as much as the type: RR with P as a command is a question, RR with F as
// a response is the answer to one.
inline bool isS(const Frame& f, FrameType t, int nr, bool pf, bool command) {
    return f.type == t && f.nr == nr && f.pollFinal == pf && f.command == command;
}

} // namespace linktest
