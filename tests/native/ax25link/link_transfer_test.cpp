// Data on an established link: the window and N1, acknowledgements, polls, REJ, T1 recovery and
// its end after N2, busy receivers, FRMR, T3 and the pending count.
#include "tests/native/ax25link/link_fixture.h"

namespace {

using namespace linktest;

class LinkTransfer : public Station {
protected:
    // The link comes up with the fixture's settings before the test body runs. A test that changes
    // settings must therefore call start() and connectOut() once more.
    void SetUp() override {
        start();
        connectOut();
    }
    // The values step by 7 modulo 256 and so repeat every 256 bytes. Full frames of one pattern
    // look alike, and N(S) tells them apart.
    Bytes pattern(std::size_t n, int seed = 0) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
        return b;
    }
    // Leaves out acknowledgements and other frames; where their absence matters, a test looks at
    // drain() itself.
    std::vector<Out> iFrames(const std::vector<Out>& out) {
        std::vector<Out> r;
        for (auto& o : out)
            if (o.f.type == FrameType::I) r.push_back(o);
        return r;
    }
};

TEST_F(LinkTransfer, WindowAndN1ThenMoreAsAcksArrive) {
    // 1546 bytes make seven frames, six of 256 bytes and a last one of 10.
    Bytes data = pattern(256 * 6 + 10);
    ASSERT_TRUE(layer->send(key, data.data(), data.size(), now));
    EXPECT_EQ(7u, layer->pending(key)); // 4 out, 3 still to make
    auto out = iFrames(drain());
    ASSERT_EQ(4u, out.size()) << "window k = 4";
    Bytes got;
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(n, out[n].f.ns);
        EXPECT_EQ(0, out[n].f.nr);
        EXPECT_TRUE(out[n].f.command);
        EXPECT_EQ(0xF0, out[n].f.pid);
        EXPECT_EQ(256u, out[n].info.size()) << "N1";
        got.insert(got.end(), out[n].info.begin(), out[n].info.end());
    }
    hear(peerFrame(ctl::rr(2), false)); // two taken: two more go
    out = iFrames(drain());
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(4, out[0].f.ns);
    EXPECT_EQ(5, out[1].f.ns);
    for (auto& o : out) got.insert(got.end(), o.info.begin(), o.info.end());
    // Only acknowledged frames leave the count: 7 - 2 = 5, which is frames 2 to 5 on their way and
    // the last 10 bytes still waiting.
    EXPECT_EQ(5u, layer->pending(key));
    // N(R) 6 acknowledges frames 2 to 5 at once and makes room for the last one, which goes as
    // N(S) 6.
    hear(peerFrame(ctl::rr(6), false));
    out = iFrames(drain());
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(10u, out[0].info.size());
    got.insert(got.end(), out[0].info.begin(), out[0].info.end());
    EXPECT_EQ(data, got);
    EXPECT_EQ(1u, layer->pending(key));
    hear(peerFrame(ctl::rr(7), false));
    EXPECT_EQ(0u, layer->pending(key));
    EXPECT_TRUE(drain().empty());
}

TEST_F(LinkTransfer, SmallWritesShareFramesOnceTheWindowIsFull) {
    // With a window of one frame, "ab" fills it at once. The later writes wait as bytes and not as
    // frames of their own, so the next frame can take both.
    settings.window = 1;
    start();
    connectOut();
    for (const char* w : {"ab", "cd", "ef"})
        ASSERT_TRUE(layer->send(key, reinterpret_cast<const std::uint8_t*>(w), 2, now));
    auto out = iFrames(drain());
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(bytesOf("ab"), out[0].info);
    hear(peerFrame(ctl::rr(1), false));
    out = iFrames(drain());
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(bytesOf("cdef"), out[0].info);
}

TEST_F(LinkTransfer, ReceivedIFrames) {
    // In order: delivered, acknowledged after the quiet time with one RR; a poll is answered at once.
    hear(peerI(0, 0, bytesOf("one")));
    hear(peerI(1, 0, bytesOf("two")));
    EXPECT_TRUE(drain().empty()) << "waits for more frames of the same transmission";
    EXPECT_EQ(bytesOf("onetwo"), received());
    // ackDelay is 300 ms: at 299 nothing has gone, at 301 a single RR with N(R) 2 answers for both
    // frames.
    advance(299);
    EXPECT_TRUE(drain().empty());
    advance(2);
    auto out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(isS(out[0].f, FrameType::RR, 2, false, false));
    // The poll does not wait for ackDelay; the clock has not moved when the RR is read.
    hear(peerI(2, 0, bytesOf("three"), true));
    out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(isS(out[0].f, FrameType::RR, 3, true, false)) << "answered at once with F";
    EXPECT_EQ(bytesOf("three"), received());
}

TEST_F(LinkTransfer, ReceivedTwiceDeliveredOnceAndGapsRejectedOnce) {
    hear(peerI(0, 0, bytesOf("a")));
    hear(peerI(0, 0, bytesOf("a"))); // again (our acknowledgement was lost): dropped, acknowledged at once
    EXPECT_EQ(bytesOf("a"), received());
    auto out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(isS(out[0].f, FrameType::RR, 1, false, false));
    hear(peerI(1, 0, bytesOf("b")));
    drain();
    // 2 lost: 3 and 4 are out of sequence; one REJ for the gap, a poll answered with RR.
    hear(peerI(3, 0, bytesOf("d")));
    hear(peerI(4, 0, bytesOf("e")));
    hear(peerI(5, 0, bytesOf("f"), true));
    out = drain();
    ASSERT_EQ(2u, out.size());
    EXPECT_TRUE(isS(out[0].f, FrameType::REJ, 2, false, false));
    EXPECT_TRUE(isS(out[1].f, FrameType::RR, 2, true, false));
    EXPECT_EQ(bytesOf("b"), received());
    hear(peerI(2, 0, bytesOf("c")));
    hear(peerI(3, 0, bytesOf("d")));
    EXPECT_EQ(bytesOf("cd"), received());
}

TEST_F(LinkTransfer, DataGoesWithTheAcknowledgement) {
    hear(peerI(0, 0, bytesOf("ping")));
    // The clock still stands where the ping came in, so its acknowledgement is waiting when the
    // data goes out.
    ASSERT_TRUE(layer->send(key, bytesOf("pong").data(), 4, now));
    auto out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(FrameType::I, out[0].f.type);
    EXPECT_EQ(1, out[0].f.nr) << "N(R) acknowledges the ping";
    // Far beyond the 300 ms ackDelay: an RR still waiting on its own would have gone by now.
    advance(1000);
    for (auto& o : drain()) EXPECT_NE(FrameType::RR, o.f.type) << "no RR after the piggyback";
}

// Received I frames are acknowledged at once when half the peer's window has come (a full-duplex
// peer never waits) or its frame was short (its queue ran dry), else as soon as its next frame
// would have been heard; never after the air time of a frame at the guessed bit rate (1200 Bd
// here, 9600 Bd on air).
TEST_F(LinkTransfer, AcknowledgedWhenTheBurstEnds) {
    settings.ackDelay = -1;
    settings.baud = 1200;
    const Millis spacing = 250; // a 256-byte frame at 9600 Bd
    const struct {
        const char* what;
        std::vector<std::size_t> sizes; // of the frames of one burst, spacing apart
        std::vector<int> acks;          // N(R) of each RR
        Millis lastAfter;               // the last RR comes at most this long after the last frame
    } cases[] = {
        {"half of a 2.0 peer's usual window of four", {256, 256, 256, 256}, {2, 4}, 0},
        {"a short frame ends the peer's queue", {256, 256, 256, 40}, {2, 4}, 0},
        {"a full frame, then quiet: one spacing later", {256, 256, 256}, {2, 3}, spacing + spacing / 2},
        {"one frame alone: within the guess of its air time", {256}, {1}, 2500},
    };
    for (const auto& c : cases) {
        start();
        connectOut();
        int ns = 0;
        std::vector<int> acks;
        auto collect = [&]() {
            for (auto& o : drain()) {
                EXPECT_TRUE(isS(o.f, FrameType::RR, o.f.nr, false, false)) << c.what;
                acks.push_back(o.f.nr);
            }
        };
        for (std::size_t size : c.sizes) {
            if (ns > 0) advance(spacing);
            collect();
            hear(peerI(ns++, 0, pattern(size)));
        }
        const Millis last = now;
        collect();
        while (acks.size() < c.acks.size() && now - last < 10000) {
            advance(10);
            collect();
        }
        EXPECT_EQ(c.acks, acks) << c.what;
        EXPECT_LE(now - last, c.lastAfter) << c.what;
    }
}

// A peer's window smaller than the usual is learnt from its bursts: after one frame it goes
// quiet, so its next frame is acknowledged at once.
TEST_F(LinkTransfer, ThePeersWindowIsLearnt) {
    settings.ackDelay = -1;
    start();
    connectOut();
    hear(peerI(0, 0, pattern(256)));
    EXPECT_TRUE(drain().empty()) << "one of four: more may come";
    advance(1000);
    auto out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(isS(out[0].f, FrameType::RR, 1, false, false));
    hear(peerI(1, 0, pattern(256)));
    out = drain();
    ASSERT_EQ(1u, out.size()) << "the peer's window of one is used up";
    EXPECT_TRUE(isS(out[0].f, FrameType::RR, 2, false, false));
    // A burst of seven after all (the first frame was alone only because the peer had no more):
    // the window learnt is wrong and not kept, so the frames do not get an RR each (on half
    // duplex they would all queue behind the peer's burst).
    std::vector<int> acks;
    for (int ns = 2; ns < 9; ++ns) {
        advance(250); // a 256-byte frame at 9600 Bd
        hear(peerI(ns & 7, 0, pattern(256)));
        for (auto& o : drain()) acks.push_back(o.f.nr);
    }
    advance(2000);
    for (auto& o : drain()) acks.push_back(o.f.nr);
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(9 & 7, acks.back()) << "all acknowledged at the end";
    EXPECT_LE(acks.size(), 4u) << "one RR per frame";
}

TEST_F(LinkTransfer, RejResendsFromItsNr) {
    Bytes data = pattern(4 * 256);
    layer->send(key, data.data(), data.size(), now);
    drain();
    // REJ 1 also acknowledges frame 0, which is why three frames are sent again and the pending
    // count falls from 4 to 3.
    hear(peerFrame(ctl::rej(1), false));
    auto out = iFrames(drain());
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(1, out[0].f.ns);
    EXPECT_EQ(3, out[2].f.ns);
    EXPECT_EQ(Bytes(data.begin() + 256, data.begin() + 512), out[0].info);
    EXPECT_EQ(3u, layer->pending(key));
}

TEST_F(LinkTransfer, T1RecoveryPollsWithTheOldestFrame) {
    Bytes data = pattern(3 * 256);
    layer->send(key, data.data(), data.size(), now);
    drain();
    // T1 follows the measured round trip, so the test asks the layer for the deadline instead of
    // assuming the 3000 ms set.
    advance(layer->nextDeadline() - now);
    auto out = drain();
    // Three frames are unacknowledged, but only the oldest is repeated, with P; the others wait
    // until the peer says what it has.
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(FrameType::I, out[0].f.type);
    EXPECT_EQ(0, out[0].f.ns);
    EXPECT_TRUE(out[0].f.pollFinal);
    EXPECT_EQ(LinkState::TimerRecovery, layer->state(key));
    // Nothing new goes while the poll is out.
    layer->send(key, data.data(), 10, now);
    EXPECT_TRUE(drain().empty());
    // The peer had frame 0 only: it answers RR 1 F; the rest is sent again, then the new data.
    hear(peerFrame(ctl::rr(1, true), false));
    EXPECT_EQ(LinkState::Connected, layer->state(key));
    out = iFrames(drain());
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(1, out[0].f.ns);
    EXPECT_EQ(2, out[1].f.ns);
    EXPECT_EQ(3, out[2].f.ns);
    EXPECT_EQ(10u, out[2].info.size());
}

TEST_F(LinkTransfer, RecoveryIgnoresAnswersWithoutFinal) {
    layer->send(key, bytesOf("abc").data(), 3, now);
    drain();
    advance(layer->nextDeadline() - now);
    drain();
    hear(peerFrame(ctl::rr(1), false)); // a late RR, not the answer to the poll
    EXPECT_EQ(LinkState::TimerRecovery, layer->state(key));
    // The N(R) counts even without F, so nothing is pending any more, yet the poll remains
    // unanswered and the state stays.
    EXPECT_EQ(0u, layer->pending(key));
    // This N(R) acknowledges nothing new; the F alone ends the recovery.
    hear(peerFrame(ctl::rr(1, true), false));
    EXPECT_EQ(LinkState::Connected, layer->state(key));
    EXPECT_TRUE(drain().empty());
}

TEST_F(LinkTransfer, LinkLostAfterN2Polls) {
    settings.retries = 5;
    start();
    connectOut();
    layer->send(key, bytesOf("lost").data(), 4, now);
    drain();
    std::vector<Millis> times;
    for (int n = 0; n < 30 && layer->state(key) != LinkState::Disconnected; ++n) {
        advance(layer->nextDeadline() - now);
        for (auto& o : drain())
            if (o.f.type == FrameType::I) {
                EXPECT_TRUE(o.f.pollFinal);
                times.push_back(now);
            } else {
                EXPECT_EQ(FrameType::DM, o.f.type) << "the end told to the peer";
            }
    }
    EXPECT_EQ(5u, times.size());
    auto ev = drainEvents();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(DownReason::RetriesExceeded, ev[0].reason);
    EXPECT_EQ(4u, ev[0].discardedBytes) << "written and never acknowledged";
}

TEST_F(LinkTransfer, PeerBusy) {
    hear(peerFrame(ctl::rnr(0), false));
    // Data for a busy peer is accepted and queued; being busy only holds back the sending.
    layer->send(key, bytesOf("wait").data(), 4, now);
    EXPECT_TRUE(drain().empty()) << "nothing to a busy peer";
    EXPECT_EQ(1u, layer->pending(key));
    // T1 asks whether it is still busy, with RR P.
    advance(layer->nextDeadline() - now);
    auto out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(isS(out[0].f, FrameType::RR, 0, true, true));
    // RNR with F answers the poll but keeps the peer busy, so the data still waits.
    hear(peerFrame(ctl::rnr(0, true), false));
    EXPECT_TRUE(drain().empty());
    // Busy no more.
    hear(peerFrame(ctl::rr(0), false));
    out = iFrames(drain());
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(bytesOf("wait"), out[0].info);
}

TEST_F(LinkTransfer, OwnReceiverBusy) {
    layer->setReceiveBusy(key, true, now);
    auto out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(isS(out[0].f, FrameType::RNR, 0, false, false));
    hear(peerI(0, 0, bytesOf("in flight"), true));
    out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(isS(out[0].f, FrameType::RNR, 1, true, false)) << "taken, and still busy";
    EXPECT_EQ(bytesOf("in flight"), received());
    for (std::uint8_t poll : {ctl::rr(0, true), ctl::rnr(0, true)}) {
        hear(peerFrame(poll, true)); // the peer asks, itself ready or busy
        out = drain();
        ASSERT_EQ(1u, out.size());
        EXPECT_TRUE(isS(out[0].f, FrameType::RNR, 1, true, false)) << int(poll);
    }
    hear(peerFrame(ctl::rr(0), false));
    layer->setReceiveBusy(key, false, now);
    out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(isS(out[0].f, FrameType::RR, 1, false, false));
}

// A link set up anew discards what was written and not acknowledged (AX.25 cannot tell which of
// those frames the peer kept: sent again they could arrive twice) and says how much, once.
TEST_F(LinkTransfer, ResetDiscardsWhatWasNotAcknowledged) {
    const struct {
        const char* what;
        Bytes frame;
        bool weSetUp; // we send SABM and wait for the UA; else the peer's SABM is answered UA
    } cases[] = {
        {"FRMR", peerFrame(ctl::FRMR, false, {0, 0, 0}), true},
        {"RR acknowledging what was never sent", peerFrame(ctl::rr(5), false), true},
        {"I frame with an impossible N(R)", peerI(0, 6, bytesOf("x")), true},
        {"the peer's SABM: it had not received our second frame", peerFrame(ctl::SABM, true), false},
        // It had, and its RR was lost: sent again, 44 bytes would arrive twice.
        {"the peer's SABM after its RR was lost", peerFrame(ctl::SABM, true), false},
    };
    for (const auto& c : cases) {
        start();
        connectOut();
        Bytes data = pattern(300);
        layer->send(key, data.data(), data.size(), now);
        drain();
        hear(peerFrame(ctl::rr(1), false)); // the first frame is taken
        hear(c.frame);
        auto out = drain();
        ASSERT_EQ(1u, out.size()) << c.what;
        auto ev = drainEvents();
        ASSERT_EQ(1u, ev.size()) << c.what;
        EXPECT_EQ(LinkEvent::Kind::Reset, ev[0].kind) << c.what;
        EXPECT_EQ(44u, ev[0].discardedBytes) << c.what;
        EXPECT_EQ(0u, layer->queuedBytes(key)) << c.what;
        if (c.weSetUp) {
            EXPECT_EQ(FrameType::SABM, out[0].f.type) << c.what;
            EXPECT_EQ(LinkState::Connecting, layer->state(key));
            hear(peerFrame(ctl::UA, false));
            EXPECT_TRUE(drainEvents().empty()) << c.what << ": no second link up";
        } else {
            EXPECT_EQ(ctl::UA, out[0].raw[14]) << c.what;
        }
        EXPECT_EQ(LinkState::Connected, layer->state(key)) << c.what;
        EXPECT_TRUE(iFrames(drain()).empty()) << c.what << ": nothing sent twice";
        layer->send(key, bytesOf("new").data(), 3, now);
        out = iFrames(drain());
        ASSERT_EQ(1u, out.size()) << c.what;
        EXPECT_EQ(0, out[0].f.ns) << c.what << ": counted from 0 again";
        EXPECT_EQ(bytesOf("new"), out[0].info) << c.what;
    }
}

TEST_F(LinkTransfer, IdleLinkPolledAfterT3) {
    settings.t3 = 60000;
    start();
    connectOut();
    advance(59000);
    EXPECT_TRUE(drain().empty());
    hear(peerFrame(ctl::rr(0), false)); // anything heard starts T3 again
    // 118 seconds have passed since the link came up, nearly twice T3. Silence here is possible
    // only because the RR started the time again.
    advance(59000);
    EXPECT_TRUE(drain().empty());
    // 59000 + 1001 = 60001 ms since the last frame heard, just beyond T3.
    advance(1001);
    auto out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(isS(out[0].f, FrameType::RR, 0, true, true));
    hear(peerFrame(ctl::rr(0, true), false));
    EXPECT_EQ(LinkState::Connected, layer->state(key));
}

TEST_F(LinkTransfer, DisconnectAfterTheQueueDrains) {
    // 600 bytes make three frames, which all fit into the window, so nothing but their
    // acknowledgement is outstanding.
    Bytes data = pattern(600);
    layer->send(key, data.data(), data.size(), now);
    drain();
    layer->disconnect(key, true, now);
    EXPECT_TRUE(drain().empty());
    EXPECT_FALSE(layer->send(key, data.data(), 1, now)) << "ending: no more data";
    // N(R) 3 acknowledges the last of the data, and that is what lets the DISC go.
    hear(peerFrame(ctl::rr(3), false));
    auto out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(ctl::DISC, out[0].raw[14]);
    hear(peerFrame(ctl::UA, false));
    auto ev = drainEvents();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(DownReason::Disconnected, ev[0].reason);
}

// The wait T1 sets for the answer to the newest frame sent.
Millis t1Wait(LinkLayer& layer, Millis now) { return layer.nextDeadline() - now; }

TEST_F(LinkTransfer, KarnsRuleNoRoundTripFromAResentFrame) {
    layer->send(key, bytesOf("a").data(), 1, now);
    drain();
    const Millis before = t1Wait(*layer, now);
    advance(before); // T1: the frame is sent again with P
    auto out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(out[0].f.pollFinal);
    now += 20000; // a very late answer to the first copy, or to the second: no telling which
    hear(peerFrame(ctl::rr(1, true), false));
    layer->send(key, bytesOf("b").data(), 1, now);
    drain();
    EXPECT_EQ(before, t1Wait(*layer, now)) << "a 20 s sample would have lengthened T1";
}

TEST_F(LinkTransfer, PartialAcknowledgementRunsT1FromNow) {
    Bytes data = pattern(3 * 256);
    layer->send(key, data.data(), data.size(), now);
    drain();
    const Millis deadline = layer->nextDeadline();
    advance(deadline - now - 10);
    hear(peerFrame(ctl::rr(1), false));
    EXPECT_GT(layer->nextDeadline(), deadline) << "two frames left, waited for from now";
    EXPECT_EQ(LinkState::Connected, layer->state(key));
}

TEST_F(LinkTransfer, NoIFrameToABusyPeerInTimerRecovery) {
    layer->send(key, bytesOf("abc").data(), 3, now);
    drain();
    hear(peerFrame(ctl::rnr(0), false)); // busy, frame 0 not taken
    for (int poll = 0; poll < 3; ++poll) {
        advance(layer->nextDeadline() - now);
        auto out = drain();
        ASSERT_EQ(1u, out.size());
        EXPECT_TRUE(isS(out[0].f, FrameType::RR, 0, true, true)) << "asked with RR P, poll " << poll;
        EXPECT_EQ(LinkState::TimerRecovery, layer->state(key));
        hear(peerFrame(ctl::rnr(0, true), false));
        EXPECT_TRUE(iFrames(drain()).empty()) << "still busy";
    }
    hear(peerFrame(ctl::rr(0), false)); // free again
    EXPECT_EQ(1u, iFrames(drain()).size());
}

// One station's traffic does not lengthen another link's T1 on the same port.
TEST_F(LinkTransfer, AnotherStationsTrafficLeavesT1Alone) {
    Millis wait[2] = {};
    for (int withOther = 0; withOther < 2; ++withOther) {
        start();
        connectOut();
        if (withOther) {
            LinkKey other{0, addr("N0AAA"), addr("N0CCC")};
            ASSERT_TRUE(layer->connect(other, {}, now));
            Bytes ua = peerFrame(ctl::UA, false);
            for (int i = 2; i < 5; ++i) ua[7 + i] = 'C' << 1; // from N0CCC
            hear(ua);
            ASSERT_EQ(LinkState::Connected, layer->state(other));
            Bytes lots(7 * 256, 0x33);
            layer->send(other, lots.data(), lots.size(), now);
            drain();
        }
        layer->send(key, bytesOf("b").data(), 1, now);
        drain();
        wait[withOther] = t1Wait(*layer, now);
    }
    EXPECT_EQ(wait[0], wait[1]) << "the other link's seven frames are not ours to wait for";
}

// Until the channel's rate is measured, a burst is waited for at the guessed 1200 Bd: a poll at a
// fast channel's time asks whether it got through, and its answer measures the rate.
TEST_F(LinkTransfer, ABurstIsAskedAboutEarlyWhileTheRateIsUnknown) {
    settings.baud = 1200;
    const struct {
        bool lost;      // the burst
        int pollsAsked; // the first poll lost too: asked once more
    } cases[] = {{true, 1}, {false, 1}, {true, 2}};
    for (const auto& c : cases) {
        const bool lost = c.lost;
        start();
        connectOut();
        Bytes data = pattern(4 * 256);
        layer->send(key, data.data(), data.size(), now);
        ASSERT_EQ(4u, iFrames(drain()).size());
        const Millis sent = now;
        std::vector<Out> out;
        for (int poll = 0; poll < c.pollsAsked; ++poll) {
            out.clear();
            while (out.empty()) {
                advance(layer->nextDeadline() - now);
                out = drain();
            }
            ASSERT_EQ(1u, out.size()) << lost;
            EXPECT_TRUE(isS(out[0].f, FrameType::RR, 0, true, true)) << lost << ": a poll, not the frame again";
        }
        EXPECT_LT(now - sent, 3000 * c.pollsAsked)
            << lost << ": the guess waits the air time of 1,100 bytes at 1200 Bd, 8 s";
        hear(peerFrame(ctl::rr(lost ? 0 : 4, true), false));
        out = iFrames(drain());
        EXPECT_EQ(lost ? 4u : 0u, out.size()) << lost;
        EXPECT_EQ(LinkState::Connected, layer->state(key));
        if (!lost) {
            layer->send(key, data.data(), data.size(), now);
            drain();
            EXPECT_LT(layer->nextDeadline() - now, 5000) << "T1 from the rate measured, not 8 s of the guess";
        }
    }
}

TEST(Ax25LinkTiming, RoundTripModel) {
    // A floor however fast the answers.
    RoundTrip fast(3000, 500, 60000, 9600);
    for (int n = 0; n < 50; ++n) fast.sample(1, 16);
    EXPECT_EQ(500, fast.timeout(0, 0));
    EXPECT_GT(fast.timeout(3, 16), fast.timeout(2, 16)) << "backs off per try";
    // Guessed 1200 Bd, on air 9600 Bd with a 300 ms fixed part: the bytes ahead are learnt at
    // their real rate, not waited for at the guess (1024 bytes: 7 s at 1200 Bd).
    RoundTrip learnt(3000, 500, 60000, 1200);
    const double msPerByte = 8.4 / 9.6;
    for (int n = 0; n < 8; ++n) {
        learnt.sample(300 + static_cast<Millis>(16 * msPerByte), 16);
        learnt.sample(300 + static_cast<Millis>(1100 * msPerByte), 1100);
    }
    const Millis real = 300 + static_cast<Millis>(1100 * msPerByte);
    EXPECT_GT(learnt.timeout(0, 1100), real);
    EXPECT_LT(learnt.timeout(0, 1100), 2 * real);
    EXPECT_LT(learnt.airOf(1000), 2 * static_cast<Millis>(1000 * msPerByte));
    // A first line of 150 bytes answered late (the peer's XID answer went first) is no measure of
    // the rate: read as one it would make a lost 4 KB burst wait half a minute.
    RoundTrip early(3000, 500, 60000, 1200);
    early.sample(600, 16);
    early.sample(900, 150);
    EXPECT_FALSE(early.rateMeasured());
    RoundTrip burst(3000, 500, 60000, 1200);
    burst.sample(600, 16);
    burst.sample(600 + static_cast<Millis>(4000 * msPerByte), 4000);
    EXPECT_TRUE(burst.rateMeasured());
    EXPECT_LT(burst.timeout(0, 4000), 600 + 2 * static_cast<Millis>(4000 * msPerByte));
    // The first rate measured, on a path guessed to have no air time (AXUDP) that may end on a
    // 1200 Bd radio behind a gateway: taken in full up to that rate, so that the next window
    // (8,800 bytes) is waited for while it is on air, at 9600 Bd 7.7 s and at 1200 Bd a minute
    // (beyond the ceiling, which bounds only the wait for the answer).
    for (int radio : {9600, 1200}) {
        SCOPED_TRACE(radio);
        RoundTrip gateway(3000, 200, 60000, 100000000, 1200);
        const double perByte = 8.4 * 1000 / radio;
        gateway.sample(400, 16);
        gateway.sample(400 + static_cast<Millis>(4000 * perByte), 4000);
        EXPECT_TRUE(gateway.rateMeasured());
        const Millis window = static_cast<Millis>(8800 * perByte);
        EXPECT_GT(gateway.timeout(0, 8800), window) << "T1 of the next window outlasts its air time";
        EXPECT_LT(gateway.timeout(0, 8800), 400 + 5 * window / 4 + 8000);
    }
    // Where no slower hop is plausible, a late first answer is no rate: the next window is not
    // waited for as if it went on air at 1200 Bd.
    RoundTrip internet(3000, 200, 60000, 100000000);
    internet.sample(100, 16);
    internet.sample(2000, 4000);
    EXPECT_LT(internet.timeout(0, 8800), 5000);
}

// Built on Station and not on LinkTransfer, because the connection request must still be
// unanswered: its UA gives the first round trip of 150 ms.
TEST_F(Station, RoundTripShortensT1) {
    ASSERT_TRUE(layer->connect(key, {}, now));
    drain();
    Millis before = layer->nextDeadline() - now;
    EXPECT_GE(before, settings.t1) << "nothing measured yet: the T1 set";
    int nr = 0;
    for (int n = 0; n < 6; ++n) {
        advance(150);
        // The first round answers the connection request, each later one the single frame sent in
        // the round before; nr is 1 when round 1 acknowledges frame 0.
        hear(n == 0 ? peerFrame(ctl::UA, false) : peerFrame(ctl::rr(nr), false));
        layer->send(key, bytesOf("x").data(), 1, now);
        // Sequence numbers count modulo 8.
        nr = (nr + 1) & 7;
        drain();
    }
    Millis measured = layer->nextDeadline() - now;
    EXPECT_LT(measured, before / 2) << "a peer answering in 150 ms needs no 3 s T1";
}

} // namespace
