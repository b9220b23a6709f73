// Two link layers on a simulated radio path that loses whole transmissions: 10,000 bytes of every
// value each way arrive exactly once and in order (SREJ recovery on 2.2 links, REJ on 2.0), and
// both ends see the link end.
#include <deque>
#include <random>

#include "tests/native/ax25link/link_fixture.h"

namespace {

using namespace linktest;

// One direction of the path: frames go on air one after another; a transmission is a run of frames
// sent back to back, kept or lost as a whole.
struct Path {
    int baud;
    Millis txDelay;
    double loss;
    std::mt19937 random;
    Millis busyUntil = 0;
    bool losing = false;
    std::deque<std::pair<Millis, Bytes>> inFlight;

    // A frame that finds the path busy joins the transmission under way: it starts when the last
    // one ends, without txDelay, and shares its fate. On an idle path a new transmission starts
    // after txDelay and draws once whether it is lost; at 1000 ms with a txDelay of 50 it starts
    // at 1050.
    void send(Bytes frame, Millis now) {
        Millis start;
        if (busyUntil > now) {
            start = busyUntil;
        } else {
            start = now + txDelay;
            losing = std::uniform_real_distribution<double>(0, 1)(random) < loss;
        }
        // A lost frame takes up air time as well, so the sender's next frames are delayed just as
        // if it had arrived.
        busyUntil = start + airTime(frame.size(), baud);
        if (!losing) inFlight.emplace_back(busyUntil, std::move(frame));
    }
    // busyUntil never goes back, so the queue is in order of arrival and its front is the
    // earliest; -1 means nothing is on its way.
    Millis next() const { return inFlight.empty() ? -1 : inFlight.front().first; }
};

// One end of the path, with everything it received and each Up and Down over the whole run, so
// that a second Up or Down would be noticed.
struct Node {
    std::unique_ptr<LinkLayer> layer;
    LinkKey key;
    Bytes received;
    std::vector<LinkEvent> ups, downs;
};

struct Case {
    double loss;
    bool v22; // SABME, XID and SREJ; else version 2.0 with REJ
    // Fixes the random draws, so a failing case can be run again with the same losses.
    unsigned seed;
};

class LossyChannel : public ::testing::TestWithParam<Case> {};

TEST_P(LossyChannel, EveryByteOnceInOrderBothWays) {
    const Case c = GetParam();
    LinkSettings s;
    s.baud = 9600;
    s.txDelay = 50;
    s.allowV22 = c.v22;
    s.retries = 20; // at 30 % ten lost polls or answers in a row do happen; delivery is checked here, not N2
    LinkOwner owner;
    owner.answersFor = [](int, const Address&) { return true; };
    owner.accept = [](const LinkKey&, const std::vector<Address>&) { return true; };
    Node a, b;
    a.layer = std::make_unique<LinkLayer>(s, owner);
    b.layer = std::make_unique<LinkLayer>(s, owner);
    a.key = LinkKey{0, addr("N0AAA"), addr("N0BBB")};
    b.key = LinkKey{0, addr("N0BBB"), addr("N0AAA")};
    Path ab{s.baud, s.txDelay, c.loss, std::mt19937(c.seed), 0, false, {}};
    Path ba{s.baud, s.txDelay, c.loss, std::mt19937(c.seed * 7 + 1), 0, false, {}};

    Bytes fromA(10000), fromB(10000);
    for (std::size_t i = 0; i < fromA.size(); ++i) {
        fromA[i] = static_cast<std::uint8_t>(i);
        fromB[i] = static_cast<std::uint8_t>(255 - i % 256 + i / 256);
    }
    Millis now = 0;
    ASSERT_TRUE(a.layer->connect(a.key, {}, now));
    bool queued = false, ending = false;

    auto pump = [&](Node& n, Path& out) {
        std::vector<Transmission> t;
        n.layer->takeTransmissions(t);
        for (auto& x : t) out.send(std::move(x.frame), now);
        std::vector<LinkEvent> ev;
        n.layer->takeEvents(ev);
        for (auto& e : ev) {
            if (e.kind == LinkEvent::Kind::Data) n.received.insert(n.received.end(), e.data.begin(), e.data.end());
            if (e.kind == LinkEvent::Kind::Up) n.ups.push_back(e);
            if (e.kind == LinkEvent::Kind::Down) n.downs.push_back(e);
        }
    };
    const Millis limit = 3600 * 1000;
    while (now < limit) {
        pump(a, ab);
        pump(b, ba);
        if (!queued && !a.ups.empty() && !b.ups.empty()) {
            queued = true;
            ASSERT_TRUE(a.layer->send(a.key, fromA.data(), fromA.size(), now));
            ASSERT_TRUE(b.layer->send(b.key, fromB.data(), fromB.size(), now));
            continue;
        }
        if (queued && !ending && a.received.size() == fromB.size() && b.received.size() == fromA.size() &&
            b.layer->pending(b.key) == 0) {
            ending = true;
            a.layer->disconnect(a.key, true, now);
            continue;
        }
        if (!a.downs.empty() && !b.downs.empty()) break;
        Millis next = -1;
        for (Millis t : {ab.next(), ba.next(), a.layer->nextDeadline(), b.layer->nextDeadline()})
            if (t >= 0 && (next < 0 || t < next)) next = t;
        if (next < 0) break;
        now = std::max(now, next);
        while (ab.next() >= 0 && ab.next() <= now) {
            Bytes f = std::move(ab.inFlight.front().second);
            ab.inFlight.pop_front();
            b.layer->frameIn(0, f.data(), f.size(), now);
        }
        while (ba.next() >= 0 && ba.next() <= now) {
            Bytes f = std::move(ba.inFlight.front().second);
            ba.inFlight.pop_front();
            a.layer->frameIn(0, f.data(), f.size(), now);
        }
        a.layer->tick(now);
        b.layer->tick(now);
    }
    RecordProperty("simulated_ms", std::to_string(now));
    ASSERT_EQ(1u, a.ups.size());
    ASSERT_EQ(1u, b.ups.size());
    EXPECT_TRUE(b.ups[0].incoming);
    EXPECT_EQ(fromA, b.received);
    EXPECT_EQ(fromB, a.received);
    ASSERT_EQ(1u, a.downs.size());
    ASSERT_EQ(1u, b.downs.size());
    EXPECT_EQ(DownReason::Disconnected, a.downs[0].reason);
    // The peer hears the DISC, or after a lost UA its link is found gone another way.
    EXPECT_TRUE(b.downs[0].reason == DownReason::DisconnectedByPeer ||
                b.downs[0].reason == DownReason::RetriesExceeded);
}

INSTANTIATE_TEST_SUITE_P(Paths, LossyChannel,
                         ::testing::Values(Case{0.0, true, 1}, Case{0.0, false, 1}, Case{0.1, true, 1},
                                           Case{0.1, false, 2}, Case{0.1, true, 6}, Case{0.3, true, 3},
                                           Case{0.3, false, 4}, Case{0.3, true, 5}, Case{0.3, true, 7}));

} // namespace
