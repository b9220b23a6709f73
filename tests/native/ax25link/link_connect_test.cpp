// Setting links up and tearing them down: each frame of the connect and disconnect in each state
// that meets it, on the test's clock.
#include "tests/native/ax25link/link_fixture.h"

namespace {

using namespace linktest;

using LinkConnect = Station;

// Byte 13 is the last octet of the source address, since each address takes 7 bytes. peerFrame
// sets the C bit there for a response and leaves the one on the destination, byte 6, clear, so
// masking this single byte clears both. A command frame would keep its bit on byte 6, so pass only
// responses.
Bytes oldStyle(Bytes frame) {
    frame[13] &= 0x7F; // both C bits clear, as a version-1 station sends them
    return frame;
}

TEST_F(LinkConnect, OutgoingAnswers) {
    const struct {
        const char* what;
        Bytes answer;
        LinkState state;
        LinkEvent::Kind event;
        // Compared only in rows whose event is Down; in the Up rows the value is a filler.
        DownReason reason;
    } cases[] = {
        {"UA", peerFrame(ctl::UA, false), LinkState::Connected, LinkEvent::Kind::Up, DownReason::Disconnected},
        {"UA without final", peerFrame(ctl::UA0, false), LinkState::Connected, LinkEvent::Kind::Up,
         DownReason::Disconnected},
        {"UA of a version-1 station", oldStyle(peerFrame(ctl::UA, false)), LinkState::Connected, LinkEvent::Kind::Up,
         DownReason::Disconnected},
        {"DM", peerFrame(ctl::DM, false), LinkState::Disconnected, LinkEvent::Kind::Down, DownReason::Refused},
        {"SABM from the peer at the same time", peerFrame(ctl::SABM, true), LinkState::Connected, LinkEvent::Kind::Up,
         DownReason::Disconnected},
    };
    for (const auto& c : cases) {
        // A new layer for each row, so no link or queued event carries over from the previous
        // answer. The clock is not set back; it just runs on.
        start();
        ASSERT_TRUE(layer->connect(key, {}, now));
        auto out = drain();
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(FrameType::SABM, out[0].f.type);
        EXPECT_TRUE(out[0].f.command && out[0].f.pollFinal);
        EXPECT_EQ(LinkState::Connecting, layer->state(key));
        // The refused second call must leave the first attempt intact: the answer heard next still
        // has to complete it, with exactly one event.
        EXPECT_FALSE(layer->connect(key, {}, now)) << "one link per key";
        hear(c.answer);
        EXPECT_EQ(c.state, layer->state(key)) << c.what;
        auto ev = drainEvents();
        ASSERT_EQ(1u, ev.size()) << c.what;
        EXPECT_EQ(c.event, ev[0].kind) << c.what;
        // Also holds for the row where the peer's SABM crosses ours: we asked first, so the link
        // counts as outgoing even though a SABM completed it.
        EXPECT_FALSE(ev[0].incoming) << c.what;
        if (c.event == LinkEvent::Kind::Down) {
            EXPECT_EQ(c.reason, ev[0].reason) << c.what;
        }
    }
}

// All rows run against one connecting link, without start() between them, so each frame must leave
// the attempt untouched for the next row to mean anything. The clock stands still too, so T1
// cannot add a repeated SABM to what drain() returns.
TEST_F(LinkConnect, FramesThatDoNotAnswerTheSabm) {
    ASSERT_TRUE(layer->connect(key, {}, now));
    drain();
    const struct {
        const char* what;
        Bytes frame;
        std::uint8_t reply; // 0: none
    } cases[] = {
        {"UA as a command", peerFrame(ctl::UA, true), 0},
        {"RR", peerFrame(ctl::rr(0), false), 0},
        {"I frame", peerI(0, 0, bytesOf("early")), 0},
        {"DISC", peerFrame(ctl::DISC, true), ctl::DM},
        {"SABME", peerFrame(ctl::SABME, true), ctl::DM},
        {"UA to another call", peerFrame(ctl::UA, false, {}, false, {}, "N0CCC"), 0},
    };
    for (const auto& c : cases) {
        hear(c.frame);
        auto out = drain();
        if (c.reply) {
            ASSERT_EQ(1u, out.size()) << c.what;
            // Without digipeaters the control byte follows two 7-byte addresses, hence index 14.
            // The comparison covers the final bit as well: DISC 0x53 has the poll bit 0x10 set,
            // and the DM expected is 0x1F, not DM0 0x0F.
            EXPECT_EQ(c.reply, out[0].raw[14]) << c.what;
            EXPECT_FALSE(out[0].f.command) << c.what;
        } else {
            EXPECT_TRUE(out.empty()) << c.what;
        }
        EXPECT_EQ(LinkState::Connecting, layer->state(key)) << c.what;
        EXPECT_TRUE(drainEvents().empty()) << c.what;
    }
}

TEST_F(LinkConnect, SabmTriedN2TimesThenRetryCountExceeded) {
    settings.retries = 4;
    // SetUp() has already built a layer with the old retry count; a changed setting needs a new
    // one.
    start();
    ASSERT_TRUE(layer->connect(key, {}, now));
    Millis startedAt = now;
    std::vector<Millis> gaps;
    Millis last = now;
    // Each round collects what was sent, then jumps to the next deadline. The limit of 20 rounds
    // ends the loop if the link never gives up, and the count of gaps then fails the test.
    for (int n = 0; n < 20 && layer->state(key) == LinkState::Connecting; ++n) {
        for (auto& o : drain()) {
            EXPECT_EQ(FrameType::SABM, o.f.type);
            gaps.push_back(now - last);
            last = now;
        }
        advance(layer->nextDeadline() - now);
    }
    EXPECT_EQ(4u, gaps.size());
    // gaps[0] is 0, as the first SABM goes out at once, and gaps[1] is the first T1 wait. Growth
    // can be seen only from gaps[2] on, compared with the wait before it.
    for (std::size_t n = 2; n < gaps.size(); ++n) EXPECT_GT(gaps[n], gaps[n - 1]) << "T1 backs off";
    auto ev = drainEvents();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(DownReason::RetriesExceeded, ev[0].reason);
    EXPECT_STREQ("retry count exceeded", downReasonText(ev[0].reason));
    // Four waits of the fixture's T1, 3000 ms, are the floor: 12000 passes and 11999 does not. The
    // last try gets its full wait before the link is given up.
    EXPECT_GT(now - startedAt, 4 * 3000 - 1);
    EXPECT_EQ(0u, layer->linkCount());
}

TEST_F(LinkConnect, DigipeaterPathOutAndReversedBack) {
    std::vector<Address> via{addr("DIGI1"), addr("DIGI2")};
    ASSERT_TRUE(layer->connect(key, via, now));
    auto out = drain();
    ASSERT_EQ(1u, out.size());
    ASSERT_EQ(2u, out[0].f.via.size());
    EXPECT_EQ("DIGI1", out[0].f.via[0].text());
    EXPECT_EQ("DIGI2", out[0].f.via[1].text());
    EXPECT_FALSE(out[0].f.viaComplete) << "sent unrepeated";
    // The UA comes back the other way round, repeated by both.
    hear(peerFrame(ctl::UA, false, {}, false, {"DIGI2", "DIGI1"}));
    EXPECT_EQ(LinkState::Connected, layer->state(key));
    std::vector<Address> nine(9, addr("D"));
    // The remote differs from the connected link's, so the refusal can only come from the path
    // length. The next connect, with another unused key, shows that eight digipeaters are still
    // accepted.
    EXPECT_FALSE(layer->connect(LinkKey{0, addr("N0AAA"), addr("N0CCC")}, nine, now));
    std::vector<Address> eight(8, addr("D"));
    ASSERT_TRUE(layer->connect(LinkKey{0, addr("N0AAA"), addr("N0DDD")}, eight, now));
    out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(8u, out[0].f.via.size());
}

TEST_F(LinkConnect, IncomingSabm) {
    const struct {
        const char* what;
        bool claim, take;
        std::uint8_t control;
        std::uint8_t reply; // 0: none
        bool up;
    } cases[] = {
        {"accepted", true, true, ctl::SABM, ctl::UA, true},
        {"refused: busy", true, false, ctl::SABM, ctl::DM, false},
        {"not our call", false, true, ctl::SABM, 0, false},
        {"SABME: fall back to 2.0", true, true, ctl::SABME, ctl::DM, false},
        {"DISC without a link", true, true, ctl::DISC, ctl::DM, false},
        {"RR poll without a link", true, true, ctl::rr(0, true), ctl::DM, false},
        {"I frame without poll, no link", true, true, ctl::i(0, 0), 0, false},
    };
    for (const auto& c : cases) {
        // The owner callbacks made in start() read claim and take through the fixture when a frame
        // arrives, so they must be set before hear().
        claim = c.claim;
        take = c.take;
        start();
        hear(peerFrame(c.control, true, {}, false, {"DIGI1", "DIGI2"}));
        auto out = drain();
        if (c.reply) {
            ASSERT_EQ(1u, out.size()) << c.what;
            EXPECT_EQ(c.reply, out[0].raw[28]) << c.what; // after four addresses
            EXPECT_FALSE(out[0].f.command) << c.what;
            EXPECT_EQ("N0BBB", out[0].f.destination.text());
            ASSERT_EQ(2u, out[0].f.via.size()) << c.what;
            EXPECT_EQ("DIGI2", out[0].f.via[0].text()) << c.what << ": the path reversed";
            EXPECT_FALSE(out[0].f.viaComplete);
        } else {
            EXPECT_TRUE(out.empty()) << c.what;
        }
        auto ev = drainEvents();
        EXPECT_EQ(c.up ? 1u : 0u, ev.size()) << c.what;
        if (c.up) {
            EXPECT_EQ(LinkEvent::Kind::Up, ev[0].kind);
            EXPECT_TRUE(ev[0].incoming);
            EXPECT_EQ("N0BBB", ev[0].key.remote.text());
            // accept() is handed the path already turned round for our replies: heard through
            // DIGI1 then DIGI2, it lists DIGI2 first. The vector outlives start(), and the one row
            // that comes up runs first, so nothing older can be in it.
            ASSERT_EQ(2u, acceptedPath.size());
            EXPECT_EQ("DIGI2", acceptedPath[0].text());
        }
        EXPECT_EQ(c.up ? LinkState::Connected : LinkState::Disconnected, layer->state(key)) << c.what;
    }
}

// A caller that says nothing after our UA (or SABMs from no real station) does not hold the
// channel until T3: it is polled after T1, and N2 unanswered polls end the link; one that answers
// the poll, or had spoken, keeps it.
TEST_F(LinkConnect, SilentCallerPolledAfterT1) {
    const struct {
        const char* what;
        bool speaks;  // sends a frame after our UA
        bool answers; // answers our poll
    } cases[] = {{"silent", false, false}, {"answers the poll", false, true}, {"spoke first", true, false}};
    for (const auto& c : cases) {
        start();
        const Millis up = now;
        hear(peerFrame(ctl::SABM, true));
        drain();
        drainEvents();
        if (c.speaks) hear(peerFrame(ctl::rr(0), false));
        // 3500 ms is just past T1 (3000) and far short of T3, so a poll here can only come from
        // the short wait for a silent caller.
        advance(settings.t1 + 500);
        auto out = drain();
        if (c.speaks) {
            EXPECT_TRUE(out.empty()) << c.what << ": T3 runs";
            continue;
        }
        ASSERT_EQ(1u, out.size()) << c.what;
        // A command with the poll bit set, so the caller has to answer it.
        EXPECT_TRUE(isS(out[0].f, FrameType::RR, 0, true, true)) << c.what;
        if (c.answers) {
            hear(peerFrame(ctl::rr(0, true), false));
            // 12 s would be enough for several more T1 polls, yet it is far below T3; silence
            // shows that the answer moved the link back to the long timer.
            advance(4 * settings.t1);
            EXPECT_TRUE(drain().empty()) << c.what << ": T3 runs again";
            EXPECT_EQ(LinkState::Connected, layer->state(key)) << c.what;
            continue;
        }
        while (layer->state(key) != LinkState::Disconnected) advance(layer->nextDeadline() - now);
        auto ev = drainEvents();
        ASSERT_EQ(1u, ev.size());
        EXPECT_EQ(DownReason::RetriesExceeded, ev[0].reason);
        EXPECT_LT(now - up, 60000) << "the channel is free again well before T3 (180 s)";
    }
}

TEST_F(LinkConnect, SabmAgainOnAFreshLinkIsAnsweredOnce) {
    hear(peerFrame(ctl::SABM, true));
    drain();
    drainEvents();
    // The first UA and the Up event were drained above, so whatever follows belongs to this second
    // SABM: another UA, but no second Up.
    hear(peerFrame(ctl::SABM, true)); // our UA was lost
    auto out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(ctl::UA, out[0].raw[14]);
    EXPECT_TRUE(drainEvents().empty()) << "still the same link";
}

TEST_F(LinkConnect, Disconnects) {
    const struct {
        const char* what;
        bool ours;          // we ask; else the peer's frame ends it
        Bytes frame;        // the peer's frame
        std::uint8_t reply; // what we send after the peer's frame (0: none)
        // Who asked decides the reason, not the frame: a DM after our DISC gives Disconnected,
        // while one on a running link gives DisconnectedByPeer.
        DownReason reason;
    } cases[] = {
        {"ours, UA", true, peerFrame(ctl::UA, false), 0, DownReason::Disconnected},
        {"ours, DM", true, peerFrame(ctl::DM, false), 0, DownReason::Disconnected},
        {"ours, DISC crossing", true, peerFrame(ctl::DISC, true), ctl::UA, DownReason::Disconnected},
        {"peer's DISC", false, peerFrame(ctl::DISC, true), ctl::UA, DownReason::DisconnectedByPeer},
        {"peer's DM", false, peerFrame(ctl::DM0, false), 0, DownReason::DisconnectedByPeer},
    };
    for (const auto& c : cases) {
        start();
        connectOut();
        if (c.ours) {
            layer->disconnect(key, false, now);
            auto out = drain();
            ASSERT_EQ(1u, out.size()) << c.what;
            EXPECT_EQ(ctl::DISC, out[0].raw[14]);
            EXPECT_EQ(LinkState::Disconnecting, layer->state(key));
            // New data is refused as soon as our DISC is out, before the peer has answered it.
            EXPECT_FALSE(layer->send(key, bytesOf("late").data(), 4, now)) << c.what;
        }
        hear(c.frame);
        auto out = drain();
        ASSERT_EQ(c.reply ? 1u : 0u, out.size()) << c.what;
        if (c.reply) {
            EXPECT_EQ(c.reply, out[0].raw[14]) << c.what;
        }
        auto ev = drainEvents();
        ASSERT_EQ(1u, ev.size()) << c.what;
        EXPECT_EQ(LinkEvent::Kind::Down, ev[0].kind) << c.what;
        EXPECT_EQ(c.reason, ev[0].reason) << c.what;
        EXPECT_EQ(LinkState::Disconnected, layer->state(key)) << c.what;
    }
}

TEST_F(LinkConnect, DiscUnansweredEndsAfterN2) {
    settings.retries = 3;
    start();
    connectOut();
    layer->disconnect(key, false, now);
    advance(60000);
    int discs = 0;
    // Transmissions pile up in the layer during the 60 s, so one drain() sees them all. With
    // retries at 3 the total is 3: the first DISC counts as a try.
    for (auto& o : drain()) discs += o.raw[14] == ctl::DISC;
    EXPECT_EQ(3, discs);
    auto ev = drainEvents();
    ASSERT_EQ(1u, ev.size());
    // We asked for the end, so running out of tries is still reported as Disconnected, not
    // RetriesExceeded.
    EXPECT_EQ(DownReason::Disconnected, ev[0].reason);
}

TEST_F(LinkConnect, CancelWhileConnecting) {
    ASSERT_TRUE(layer->connect(key, {}, now));
    drain();
    layer->disconnect(key, false, now);
    auto out = drain();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(ctl::DISC, out[0].raw[14]);
    // The clock has not moved and nothing was heard since the cancel: the link goes down at once,
    // without waiting for an answer to the DISC.
    auto ev = drainEvents();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(DownReason::Cancelled, ev[0].reason);
    hear(peerFrame(ctl::UA, false)); // the late UA finds no link
    EXPECT_EQ(LinkState::Disconnected, layer->state(key));
    EXPECT_TRUE(drainEvents().empty());
    EXPECT_TRUE(layer->connect(key, {}, now)) << "the key is free again";
}

TEST_F(LinkConnect, ManyLinksKeyedApart) {
    // Same remote on two ports and from two own calls, all apart.
    LinkKey keys[] = {{0, addr("N0AAA"), addr("N0BBB")},
                      {1, addr("N0AAA"), addr("N0BBB")},
                      {0, addr("N0AAA-1"), addr("N0BBB")},
                      {0, addr("N0AAA"), addr("N0BBB-1")}};
    for (auto& k : keys) ASSERT_TRUE(layer->connect(k, {}, now));
    EXPECT_EQ(4u, layer->linkCount());
    // hear() delivers on port 0, so only keys[0] matches in port, own call and remote; each other
    // key differs from it in exactly one of them.
    hear(peerFrame(ctl::UA, false)); // port 0, N0BBB to N0AAA
    EXPECT_EQ(LinkState::Connected, layer->state(keys[0]));
    for (int n = 1; n < 4; ++n) EXPECT_EQ(LinkState::Connecting, layer->state(keys[n])) << n;
    layer->dropAll();
    auto ev = drainEvents();
    int gone = 0;
    // The Up event of keys[0] has not been drained and is in this list too, so the Down events are
    // counted by reason instead of checking the list's size.
    for (auto& e : ev) gone += e.kind == LinkEvent::Kind::Down && e.reason == DownReason::EngineGone;
    EXPECT_EQ(4, gone);
    EXPECT_EQ(0u, layer->linkCount());
}

} // namespace

namespace {

using namespace linktest;

TEST_F(LinkConnect, DefaultTriesEndBeforeTheNodesConnectTimeout) {
    // Replaces the fixture's quick 9600 Bd values as a whole, including its ban on version 2.2,
    // which is why the first tries here are SABME.
    settings = LinkSettings(); // 1200 Bd, TXDELAY 300 ms, N2 = 10, T1 from the air times
    start();
    const Millis begun = now;
    ASSERT_TRUE(layer->connect(key, {}, now));
    std::vector<FrameType> tries;
    while (layer->state(key) == LinkState::Connecting) {
        for (auto& o : drain()) tries.push_back(o.f.type);
        advance(layer->nextDeadline() - now);
    }
    ASSERT_EQ(10u, tries.size());
    for (std::size_t n = 0; n < tries.size(); ++n)
        EXPECT_EQ(n < 3 ? FrameType::SABME : FrameType::SABM, tries[n])
            << "a station that never answers may know only 2.0";
    EXPECT_LT(now - begun, 60000) << "the node gives a connect 60 s before it says no answer itself";
    // Ten tries at 3000 ms each make 30 s, so together with the check above the whole attempt must
    // last between 30 and 60 s.
    EXPECT_GT(now - begun, 10 * 3000) << "each try waits at least the first T1";
}

} // namespace
