// How soon a link finds out about a loss, with the defaults an operator starts from (the rate
// guessed at 1200 Bd, TXDELAY 300 ms): two link layers on a simulated channel at the real rate,
// where the test chooses which transmissions are lost, and when the far station is gone.
#include <algorithm>
#include <functional>
#include <optional>

#include "tests/native/ax25link/radio_channel.h"

namespace {

using namespace linktest;

bool carriesIFrames(const Bytes& frame) {
    Frame f;
    return parseFrame(frame.data(), frame.size(), f) && f.type == FrameType::I;
}

class Recovery : public ::testing::Test {
protected:
    struct Node {
        std::unique_ptr<LinkLayer> layer;
        LinkKey key;
        Bytes received;
        std::vector<LinkEvent> events;
        Millis lastHeard = -1;
        int iFramesSent = 0;
    };
    Node a, b;
    std::optional<Channel> ab, ba;
    Millis now = 0;

    // 9600 Bd full duplex, 1200 Bd half duplex, as on the lab.
    void start(int baud, const LinkSettings& s = LinkSettings()) {
        LinkOwner owner;
        owner.answersFor = [](int, const Address&) { return true; };
        owner.accept = [](const LinkKey&, const std::vector<Address>&) { return true; };
        now = 0;
        a = Node();
        b = Node();
        a.layer = std::make_unique<LinkLayer>(s, owner);
        b.layer = std::make_unique<LinkLayer>(s, owner);
        a.key = LinkKey{0, addr("N0AAA"), addr("N0BBB")};
        b.key = LinkKey{0, addr("N0BBB"), addr("N0AAA")};
        ab.emplace();
        ab->baud = baud;
        ba.emplace();
        ba->baud = baud;
        if (baud < 9600) {
            ab->other = &*ba;
            ba->other = &*ab;
        }
    }
    void take(Node& n, Channel& out) {
        std::vector<Transmission> t;
        n.layer->takeTransmissions(t);
        for (auto& x : t) {
            n.iFramesSent += carriesIFrames(x.frame) ? 1 : 0;
            out.send(std::move(x.frame), now);
        }
        std::vector<LinkEvent> ev;
        n.layer->takeEvents(ev);
        for (auto& e : ev) {
            if (e.kind == LinkEvent::Kind::Data) n.received.insert(n.received.end(), e.data.begin(), e.data.end());
            n.events.push_back(std::move(e));
        }
    }
    static bool has(const Node& n, LinkEvent::Kind kind) {
        for (auto& e : n.events)
            if (e.kind == kind) return true;
        return false;
    }
    // Runs the channel until done() or the time limit; false at the limit.
    bool runUntil(const std::function<bool()>& done, Millis limit) {
        while (now < limit) {
            take(a, *ab);
            take(b, *ba);
            if (done()) return true;
            Millis next = -1;
            for (Millis t : {ab->next(), ba->next(), a.layer->nextDeadline(), b.layer->nextDeadline()})
                if (t >= 0 && (next < 0 || t < next)) next = t;
            if (next < 0) return false;
            now = std::max(now, next);
            auto deliver = [this](Channel& c, Node& to) {
                for (Bytes& f : c.arrived(now)) {
                    to.lastHeard = now;
                    to.layer->frameIn(0, f.data(), f.size(), now);
                }
            };
            deliver(*ab, b);
            deliver(*ba, a);
            a.layer->tick(now);
            b.layer->tick(now);
        }
        return false;
    }
    // Linked, and a first short write through (the rate is still the guess: a few bytes tell
    // little about it).
    void linked() {
        ASSERT_TRUE(a.layer->connect(a.key, {}, now));
        ASSERT_TRUE(runUntil([this] { return has(a, LinkEvent::Kind::Up) && has(b, LinkEvent::Kind::Up); }, 60000));
        Bytes hello = bytesOf("hello");
        a.layer->send(a.key, hello.data(), hello.size(), now);
        ASSERT_TRUE(
            runUntil([this] { return b.received.size() == 5 && a.layer->queuedBytes(a.key) == 0; }, now + 60000));
        b.received.clear();
    }
};

// A whole window lost (ours, one long transmission), or the peer's one answer to it, or the
// window and our first poll after it: the next transmission comes about one round trip after the
// last lost one ended, at a rate either side of the guess. The answer at 1200 Bd comes only after
// the whole burst, so the early polls that went with it must not be the last word.
TEST_F(Recovery, ALostBurstOrItsAnswerIsFoundOutAboutARoundTripLater) {
    enum Lost { Burst, Answer, BurstAndPoll };
    const struct {
        int baud;
        Lost lost;
        const char* what;
    } cases[] = {
        {9600, Burst, "9600 burst"}, {9600, Answer, "9600 answer"}, {9600, BurstAndPoll, "9600 burst and poll"},
        {1200, Burst, "1200 burst"}, {1200, Answer, "1200 answer"}, {1200, BurstAndPoll, "1200 burst and poll"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.baud);
        linked();
        // Our burst: the first transmission with I frames, and with it our next one. Its answer:
        // what the peer sends until the burst has ended on air, and its first transmission after.
        int ours = c.lost == BurstAndPoll ? 2 : 1;
        bool armed = true;
        Millis burstEnd = -1;
        Channel& lossy = c.lost == Answer ? *ba : *ab;
        lossy.lose = [this, &armed, &burstEnd, &ours, &c](const Bytes& first, Millis start) {
            if (!armed) return false;
            if (c.lost != Answer) {
                if (ours == 2 && !carriesIFrames(first)) return false;
                armed = --ours > 0;
                return true;
            }
            if (burstEnd < 0) burstEnd = ab->spans.back().end;
            armed = start <= burstEnd;
            return true;
        };
        Bytes data(4000);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
        a.layer->send(a.key, data.data(), data.size(), now);
        ASSERT_TRUE(runUntil([&] { return b.received.size() == data.size() && a.layer->queuedBytes(a.key) == 0; },
                             now + 600000));
        EXPECT_EQ(data, b.received);
        ASSERT_FALSE(armed) << "the loss happened";
        // From the end of the lost transmission to the next on the channel: our resend or poll, or
        // the peer's next acknowledgement.
        Millis lostEnd = -1;
        for (auto& sp : lossy.spans)
            if (sp.lost) lostEnd = sp.end;
        Millis next = -1;
        for (const Channel* ch : {&*ab, &*ba})
            for (auto& sp : ch->spans)
                if (sp.start > lostEnd && (next < 0 || sp.start < next)) next = sp.start;
        ASSERT_GE(next, 0);
        // A round trip: a key-up and a short frame each way (0.63 s at 9600 Bd, 0.89 s at 1200);
        // with a timer's margin.
        const Millis roundTrip = 2 * (ab->txDelay + airTime(16, c.baud));
        EXPECT_LT(next - lostEnd, 5 * roundTrip / 2) << "quiet after the loss";
    }
}

// A clean channel: each window goes once, however long it is on air (at 1200 Bd half duplex
// the default window of 32 frames is a minute), and the answers that come only after it (the
// peer's acknowledgement of half the window cannot pass ours on half duplex) do not make T1 so
// wary that a station gone later is waited for for minutes.
TEST_F(Recovery, AWindowLongOnAirGoesOnceAndTheLinkStaysQuickToGiveUp) {
    for (int baud : {1200, 9600}) {
        SCOPED_TRACE(baud);
        start(baud);
        linked();
        const int sentBefore = a.iFramesSent;
        Bytes data(24000);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 29);
        a.layer->send(a.key, data.data(), data.size(), now);
        ASSERT_TRUE(runUntil([&] { return b.received.size() == data.size() && a.layer->queuedBytes(a.key) == 0; },
                             now + 900000));
        EXPECT_EQ(data, b.received);
        EXPECT_EQ(static_cast<int>((data.size() + 255) / 256), a.iFramesSent - sentBefore) << "no frame sent twice";
        // Then the station goes as the next window goes on air.
        a.layer->send(a.key, data.data(), data.size(), now);
        ab->gone = ba->gone = true;
        const std::size_t window = ab->spans.size();
        ASSERT_TRUE(runUntil([&] { return has(a, LinkEvent::Kind::Down); }, now + 900000));
        ASSERT_LT(window, ab->spans.size());
        const auto onAir =
            std::max_element(ab->spans.begin() + static_cast<std::ptrdiff_t>(window), ab->spans.end(),
                             [](const Channel::Span& x, const Channel::Span& y) { return x.bytes < y.bytes; });
        EXPECT_LT(now - onAir->end, 60000) << "from the end of our window on air to giving up";
    }
}

// The far station vanishes mid-transfer: N2 unanswered tries end the link within the node's
// connect time-out (60 s), at either rate.
TEST_F(Recovery, AStationGoneMidTransferIsGivenUpWithinAMinute) {
    for (int baud : {1200, 9600}) {
        SCOPED_TRACE(baud);
        start(baud);
        linked();
        Bytes data(40000, 0x55);
        a.layer->send(a.key, data.data(), data.size(), now);
        ASSERT_TRUE(runUntil([&] { return b.received.size() >= 12000; }, now + 600000));
        ab->gone = ba->gone = true;
        // Our transmission on air then cannot learn of it before it ends.
        const Millis from = std::max(now, ab->spans.back().end);
        ASSERT_TRUE(runUntil([&] { return has(a, LinkEvent::Kind::Down); }, now + 600000));
        EXPECT_LT(now - from, 60000) << "from the station gone to giving up";
        EXPECT_EQ(DownReason::RetriesExceeded, a.events.back().reason);
    }
}

} // namespace
