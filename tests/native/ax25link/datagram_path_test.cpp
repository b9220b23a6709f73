// Two link layers over a path like AXUDP: no air time, a fixed one-way delay, each frame kept or
// lost on its own. A lost frame is found out about and sent again within a few round trips: the
// link never falls silent for long while data is outstanding. And the same path to a gateway
// that puts our frames on a radio: the window queues there for seconds, and the link carries on.
#include <deque>
#include <random>
#include <sstream>

#include "tests/native/ax25link/radio_channel.h"

namespace {

using namespace linktest;

struct Sent {
    Millis at;
    bool fromA;
    bool lost;
    Bytes frame;
};

std::string describe(const Sent& s) {
    Frame f;
    std::ostringstream o;
    o << s.at << (s.fromA ? " A>B " : " B>A ") << (s.lost ? "LOST " : "");
    if (!parseFrame(s.frame.data(), s.frame.size(), f, 128)) return o.str() + "?";
    const char* names[] = {"I", "RR", "RNR", "REJ", "SREJ"};
    const FrameType types[] = {FrameType::I, FrameType::RR, FrameType::RNR, FrameType::REJ, FrameType::SREJ};
    const char* name = "U";
    for (int n = 0; n < 5; ++n)
        if (f.type == types[n]) name = names[n];
    o << name;
    if (f.type == FrameType::I) o << " ns=" << f.ns;
    o << " nr=" << f.nr << (f.pollFinal ? (f.command ? " P" : " F") : "");
    return o.str();
}

// The settings the AXUDP link gives its link layer: no air time, no key-up, full duplex.
LinkSettings internetPath() {
    LinkSettings s;
    s.baud = 100000000;
    s.txDelay = 0;
    s.fullDuplex = true;
    s.t1 = 3000;
    s.slowestHopBaud = 1200;
    return s;
}

struct Case {
    unsigned seed;
};

class DatagramPath : public ::testing::TestWithParam<Case> {};

TEST_P(DatagramPath, LossIsRepairedWithinAFewRoundTrips) {
    constexpr Millis kOneWay = 50;
    constexpr double kLoss = 0.01;
    constexpr std::size_t kBytes = 250000;
    const LinkSettings s = internetPath();
    LinkOwner owner;
    owner.answersFor = [](int, const Address&) { return true; };
    owner.accept = [](const LinkKey&, const std::vector<Address>&) { return true; };
    LinkLayer a(s, owner), b(s, owner);
    const LinkKey ka{0, addr("N0AAA"), addr("N0BBB")};
    std::mt19937 random(GetParam().seed);
    std::deque<std::pair<Millis, Bytes>> toB, toA;
    std::vector<Sent> log;
    Bytes data(kBytes), received;
    for (std::size_t i = 0; i < kBytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);

    Millis now = 0;
    bool upA = false, upB = false, queued = false;
    auto drain = [&](LinkLayer& from, bool fromA) {
        std::vector<Transmission> t;
        from.takeTransmissions(t);
        for (auto& x : t) {
            const bool lost = std::uniform_real_distribution<double>(0, 1)(random) < kLoss;
            log.push_back(Sent{now, fromA, lost, x.frame});
            if (!lost) (fromA ? toB : toA).emplace_back(now + kOneWay, std::move(x.frame));
        }
        std::vector<LinkEvent> ev;
        from.takeEvents(ev);
        for (auto& e : ev) {
            if (e.kind == LinkEvent::Kind::Up) (fromA ? upA : upB) = true;
            if (e.kind == LinkEvent::Kind::Data && !fromA)
                received.insert(received.end(), e.data.begin(), e.data.end());
            ASSERT_NE(LinkEvent::Kind::Down, e.kind) << (fromA ? "A" : "B");
            ASSERT_NE(LinkEvent::Kind::Reset, e.kind) << (fromA ? "A" : "B");
        }
    };
    ASSERT_TRUE(a.connect(ka, {}, now));
    while (received.size() < kBytes && now < 3600 * 1000) {
        drain(a, true);
        drain(b, false);
        if (!queued && upA && upB) {
            queued = true;
            ASSERT_TRUE(a.send(ka, data.data(), data.size(), now));
            continue;
        }
        Millis next = -1;
        for (Millis t : {toB.empty() ? -1 : toB.front().first, toA.empty() ? -1 : toA.front().first, a.nextDeadline(),
                         b.nextDeadline()})
            if (t >= 0 && (next < 0 || t < next)) next = t;
        ASSERT_GE(next, 0);
        now = std::max(now, next);
        while (!toB.empty() && toB.front().first <= now) {
            b.frameIn(0, toB.front().second.data(), toB.front().second.size(), now);
            toB.pop_front();
        }
        while (!toA.empty() && toA.front().first <= now) {
            a.frameIn(0, toA.front().second.data(), toA.front().second.size(), now);
            toA.pop_front();
        }
        a.tick(now);
        b.tick(now);
    }
    ASSERT_EQ(data, received);

    // The longest time nothing was sent either way while the data was on its way.
    std::size_t widest = 1;
    for (std::size_t n = 2; n < log.size(); ++n)
        if (log[n].at - log[n - 1].at > log[widest].at - log[widest - 1].at) widest = n;
    const Millis silence = log[widest].at - log[widest - 1].at;
    RecordProperty("simulated_ms", std::to_string(now));
    RecordProperty("longest_silence_ms", std::to_string(silence));
    std::ostringstream around;
    for (std::size_t n = widest > 40 ? widest - 40 : 0; n < std::min(log.size(), widest + 5); ++n)
        around << describe(log[n]) << '\n';
    // T1 after a loss is a round trip and its spread, and a retry a little more: a few seconds at most.
    EXPECT_LE(silence, 10 * 2 * kOneWay) << around.str();
}

INSTANTIATE_TEST_SUITE_P(Seeds, DatagramPath,
                         ::testing::Values(Case{1}, Case{2}, Case{3}, Case{4}, Case{5}, Case{6}, Case{7}, Case{8}));

// Our node over AXUDP to a gateway (20 ms away) that digipeats onto its radio, where the far
// station is: our datagrams join the gateway's transmit queue, and the far station's frames come
// back as datagrams once they have been on air. A window of 32 frames of 256 bytes is 7 s of air
// at 9600 Bd and a minute at 1200, while the internet's round trip is 40 ms. The far station's
// link layer has the radio defaults.
struct GatewayCase {
    const char* what;
    int baud;      // the gateway's radio; half duplex below 9600, the lab's TXDELAY at 9600
    bool bothWays; // the far station sends as much at the same time
    int retries;   // N2 of both (the lab's node has 6)
};

void PrintTo(const GatewayCase& c, std::ostream* out) { *out << c.what; }

class GatewayHop : public ::testing::TestWithParam<GatewayCase> {};

TEST_P(GatewayHop, TheWindowQueuedOnTheGatewaysRadioIsWaitedFor) {
    const GatewayCase c = GetParam();
    constexpr Millis kOneWay = 20;
    constexpr std::size_t kBytes = 10000;
    LinkSettings ours = internetPath(), theirs;
    ours.retries = theirs.retries = c.retries;
    LinkOwner owner;
    owner.answersFor = [](int, const Address&) { return true; };
    owner.accept = [](const LinkKey&, const std::vector<Address>&) { return true; };
    LinkLayer a(ours, owner), b(theirs, owner);
    const LinkKey ka{0, addr("N0AAA"), addr("N0BBB")}, kb{0, addr("N0BBB"), addr("N0AAA")};
    Channel gate, far; // the gateway's transmissions, the far station's
    gate.baud = far.baud = c.baud;
    gate.txDelay = far.txDelay = c.baud >= 9600 ? 100 : 300;
    if (c.baud < 9600) {
        gate.other = &far;
        far.other = &gate;
    }
    std::deque<std::pair<Millis, Bytes>> toGate, toA; // datagrams on their way
    Bytes fromA(kBytes), fromB(c.bothWays ? kBytes : 0), atA, atB;
    for (std::size_t i = 0; i < kBytes; ++i) fromA[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    for (std::size_t i = 0; i < fromB.size(); ++i) fromB[i] = static_cast<std::uint8_t>(i * 11 + 3);
    int iFramesFromA = 0;

    Millis now = 0;
    bool upA = false, upB = false, queued = false;
    auto events = [&](LinkLayer& at, bool isA) {
        std::vector<LinkEvent> ev;
        at.takeEvents(ev);
        for (auto& e : ev) {
            if (e.kind == LinkEvent::Kind::Up) (isA ? upA : upB) = true;
            if (e.kind == LinkEvent::Kind::Data)
                (isA ? atA : atB).insert((isA ? atA : atB).end(), e.data.begin(), e.data.end());
            ASSERT_NE(LinkEvent::Kind::Down, e.kind) << (isA ? "ours" : "the far station's") << " at " << now;
            ASSERT_NE(LinkEvent::Kind::Reset, e.kind) << (isA ? "ours" : "the far station's") << " at " << now;
        }
    };
    ASSERT_TRUE(a.connect(ka, {}, now));
    auto done = [&] {
        return atB.size() == fromA.size() && atA.size() == fromB.size() && a.queuedBytes(ka) == 0 &&
               b.queuedBytes(kb) == 0;
    };
    while (!(queued && done()) && now < 3600 * 1000) {
        std::vector<Transmission> t;
        a.takeTransmissions(t);
        for (auto& x : t) {
            Frame f;
            if (parseFrame(x.frame.data(), x.frame.size(), f, 128) && f.type == FrameType::I) ++iFramesFromA;
            toGate.emplace_back(now + kOneWay, std::move(x.frame));
        }
        t.clear();
        b.takeTransmissions(t);
        for (auto& x : t) far.send(std::move(x.frame), now);
        events(a, true);
        events(b, false);
        if (HasFatalFailure()) return;
        if (!queued && upA && upB) {
            queued = true;
            ASSERT_TRUE(a.send(ka, fromA.data(), fromA.size(), now));
            if (c.bothWays) {
                ASSERT_TRUE(b.send(kb, fromB.data(), fromB.size(), now));
            }
            continue;
        }
        Millis next = -1;
        for (Millis due : {toGate.empty() ? -1 : toGate.front().first, toA.empty() ? -1 : toA.front().first,
                           gate.next(), far.next(), a.nextDeadline(), b.nextDeadline()})
            if (due >= 0 && (next < 0 || due < next)) next = due;
        ASSERT_GE(next, 0);
        now = std::max(now, next);
        while (!toGate.empty() && toGate.front().first <= now) {
            gate.send(std::move(toGate.front().second), now);
            toGate.pop_front();
        }
        for (Bytes& f : gate.arrived(now)) b.frameIn(0, f.data(), f.size(), now);
        for (Bytes& f : far.arrived(now)) toA.emplace_back(now + kOneWay, std::move(f));
        while (!toA.empty() && toA.front().first <= now) {
            a.frameIn(0, toA.front().second.data(), toA.front().second.size(), now);
            toA.pop_front();
        }
        a.tick(now);
        b.tick(now);
    }
    ASSERT_EQ(fromA, atB);
    ASSERT_EQ(fromB, atA);
    RecordProperty("simulated_ms", std::to_string(now));
    // Our polls waited for the window rather than sending it again.
    const int needed = static_cast<int>((kBytes + 255) / 256);
    EXPECT_LE(iFramesFromA, needed + needed / 16) << "I frames sent for " << needed;
}

INSTANTIATE_TEST_SUITE_P(Radios, GatewayHop,
                         ::testing::Values(GatewayCase{"9600 Bd, both ways, N2 6", 9600, true, 6},
                                           GatewayCase{"9600 Bd, one way", 9600, false, 10},
                                           GatewayCase{"1200 Bd half duplex, both ways", 1200, true, 10},
                                           GatewayCase{"1200 Bd half duplex, one way", 1200, false, 10}));

} // namespace
