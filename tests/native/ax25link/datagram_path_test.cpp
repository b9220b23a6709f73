// Two link layers over a path like AXUDP: no air time, a fixed one-way delay, each frame kept or
// lost on its own. A lost frame is found out about and sent again within a few round trips: the
// link never falls silent for long while data is outstanding.
#include <deque>
#include <random>
#include <sstream>

#include "tests/native/ax25link/link_fixture.h"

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

struct Case {
    unsigned seed;
};

class DatagramPath : public ::testing::TestWithParam<Case> {};

TEST_P(DatagramPath, LossIsRepairedWithinAFewRoundTrips) {
    constexpr Millis kOneWay = 50;
    constexpr double kLoss = 0.01;
    constexpr std::size_t kBytes = 250000;
    LinkSettings s; // as the AXUDP link sets them: no air time, no key-up, full duplex
    s.baud = 100000000;
    s.txDelay = 0;
    s.fullDuplex = true;
    s.t1 = 3000;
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

} // namespace
