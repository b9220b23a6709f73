// Version 2.2 links: SABME and modulo 128 both ways, the XID exchange as caller and answerer,
// the fall-back to 2.0 remembered per station, and selective reject in both directions.
#include "ax25link/xid.h"
#include "tests/native/ax25link/link_fixture.h"

namespace {

using namespace linktest;

// The | binds tighter than ?:, so only a response gets 0x10, the final bit of a one-byte control
// field, while a command goes out with ctl::XID as it stands.
Bytes xidFrame(const Bytes& info, bool command) {
    return peerFrame(command ? ctl::XID : ctl::XID0 | 0x10, command, info);
}

// What the peer in these tests says it can do. windowRx and n1Rx are limits on what it receives,
// so they bound what our side may send; fields not set here keep the defaults of XidParams.
XidParams offer(int window, std::size_t n1, bool srej, bool multi = false) {
    XidParams p;
    p.modulo128 = true;
    p.srej = srej;
    p.multiSrej = multi;
    p.windowRx = window;
    p.n1Rx = n1;
    return p;
}

// Unlike LinkTransfer, SetUp leaves the link down, because the tests differ in who calls and in
// how the SABME is answered. A test that changes settings calls start() again afterwards, and one
// that loops over links puts modulus back to 8 first.
class LinkV22 : public Station {
protected:
    void SetUp() override {
        settings.allowV22 = true;
        settings.window128 = 32;
        start();
    }
    // SABME answered UA: the link is up and our XID command is out.
    XidParams connect22() {
        XidParams sent;
        // EXPECT and not ASSERT throughout, since a gtest ASSERT cannot be used in a function that
        // returns a value. A failure therefore runs on, and the accesses to out[0] below need
        // their own guards.
        EXPECT_TRUE(layer->connect(key, {}, now));
        auto out = drain();
        EXPECT_EQ(1u, out.size());
        EXPECT_EQ(FrameType::SABME, out.empty() ? FrameType::Unknown : out[0].f.type);
        advance(roundTrip);
        hear(peerFrame(ctl::UA, false));
        modulus = 128;
        EXPECT_TRUE(drain().empty()) << "the XID waits for data to go with";
        // No data is written, so the XID goes alone once its wait is over. That wait is longer
        // than the 300 ms tried in CallersXidGoesWithTheFirstData and ends within these 2000.
        advance(2000);
        out = drain();
        EXPECT_EQ(1u, out.size());
        if (out.size() == 1) {
            EXPECT_EQ(FrameType::XID, out[0].f.type);
            EXPECT_TRUE(out[0].f.command && out[0].f.pollFinal);
            EXPECT_TRUE(decodeXid(out[0].info.data(), out[0].info.size(), sent));
        }
        // Takes the link-up event out of the queue, so that a test counting events later sees only
        // its own.
        auto ev = drainEvents();
        EXPECT_EQ(1u, ev.size());
        return sent;
    }
    std::vector<Out> iFrames(const std::vector<Out>& out) {
        std::vector<Out> r;
        for (auto& o : out)
            if (o.f.type == FrameType::I) r.push_back(o);
        return r;
    }
    // What the window and N1 are, from what goes out when much is queued.
    void measure(std::size_t& frames, std::size_t& n1) {
        // 12,000 bytes are 47 frames at N1 256 and 94 at N1 128, more than the largest window here
        // (32). So the window, not the data, stops the sending: the number of frames out is the
        // window, and the first one is a full N1 long.
        Bytes lots(40 * 300, 0x5A);
        layer->send(key, lots.data(), lots.size(), now);
        auto out = iFrames(drain());
        frames = out.size();
        n1 = out.empty() ? 0 : out[0].info.size();
    }
    // How a gap in the peer's frames is answered: SREJ or REJ.
    FrameType gapAnswer() {
        hear(peerI128(0, 0, bytesOf("a")));
        hear(peerI128(2, 0, bytesOf("c")));
        auto out = drain();
        return out.empty() ? FrameType::Unknown : out.back().f.type;
    }
};

TEST_F(LinkV22, CallerOffersAndTakesTheSmallerOffer) {
    // Each limit in force is the smaller of the two sides': 8 against our 32 gives 8, 64 gives 32.
    // What the answer leaves out, garbles or never says stays at our own 32 and 256, but SREJ is
    // used only when the peer has agreed to it, so those rows expect REJ.
    const struct {
        const char* what;
        bool answered;
        Bytes answer;
        std::size_t window, n1;
        FrameType gap;
    } cases[] = {
        {"a smaller window and N1, with SREJ", true, encodeXid(offer(8, 128, true)), 8, 128, FrameType::SREJ},
        {"no SREJ", true, encodeXid(offer(64, 256, false)), 32, 256, FrameType::REJ},
        {"garbled: the group runs past the end", true, Bytes{0x82, 0x80, 0x00, 0x09, 0x08, 0x01}, 32, 256,
         FrameType::REJ},
        {"partial: only the window", true, Bytes{0x82, 0x80, 0x00, 0x03, 0x08, 0x01, 0x04}, 4, 256, FrameType::REJ},
        {"none answered", false, {}, 32, 256, FrameType::REJ},
    };
    for (const auto& c : cases) {
        start();
        // The turn before left it at 128, and the new link starts with one-byte control fields.
        modulus = 8;
        XidParams sent = connect22();
        EXPECT_TRUE(sent.modulo128 && sent.srej && sent.multiSrej && sent.rej && sent.segmenter) << c.what;
        EXPECT_EQ(32, sent.windowRx);
        EXPECT_EQ(256u, sent.n1Rx);
        EXPECT_EQ(10, sent.retries);
        if (c.answered) {
            hear(xidFrame(c.answer, false));
        } else {
            // connect22() has already drained the first XID, so two more within these 30 seconds
            // make the three tries.
            int xids = 0;
            for (int n = 0; n < 60; ++n) {
                advance(500);
                for (auto& o : drain()) xids += o.f.type == FrameType::XID;
            }
            EXPECT_EQ(2, xids) << c.what << ": tried three times in all";
        }
        EXPECT_EQ(LinkState::Connected, layer->state(key)) << c.what << ": never a dead link";
        EXPECT_TRUE(drain().empty()) << c.what;
        std::size_t window = 0, n1 = 0;
        // Before gapAnswer(), which relies on the window being full and unacknowledged.
        measure(window, n1);
        EXPECT_EQ(c.window, window) << c.what;
        EXPECT_EQ(c.n1, n1) << c.what;
        EXPECT_EQ(c.gap, gapAnswer()) << c.what;
    }
}

// The XID says half duplex unless the operator set the TNC to full duplex.
TEST_F(LinkV22, XidSaysTheTncsDuplex) {
    for (bool full : {false, true}) {
        settings.fullDuplex = full;
        start();
        modulus = 8;
        EXPECT_EQ(!full, connect22().halfDuplex) << full;
    }
}

// On half duplex the answer to an XID sent alone would hold up the first bytes: the caller's XID
// goes with the first data.
TEST_F(LinkV22, CallersXidGoesWithTheFirstData) {
    ASSERT_TRUE(layer->connect(key, {}, now));
    drain();
    advance(roundTrip);
    hear(peerFrame(ctl::UA, false));
    modulus = 128;
    // Long enough to show that the XID is held back after the UA, yet short of the wait after
    // which it would go alone.
    advance(300);
    EXPECT_TRUE(drain().empty());
    layer->send(key, bytesOf("hello").data(), 5, now);
    auto out = drain();
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(FrameType::I, out[0].f.type);
    EXPECT_EQ(FrameType::XID, out[1].f.type);
    EXPECT_TRUE(out[1].f.command);
}

TEST_F(LinkV22, AnswererGivesTheSmallerOfEach) {
    // Our side has window 32, N1 256 and SREJ. An offer of 16 and 512 is answered 16 and 256; one
    // of 64 and 128 is answered 32 and 128. A garbled offer still gets an answer, with our own
    // limits and without SREJ.
    const struct {
        const char* what;
        Bytes offered;
        int window;
        std::size_t n1;
        bool srej;
    } cases[] = {
        {"window 16, N1 512, SREJ", encodeXid(offer(16, 512, true, true)), 16, 256, true},
        {"window 64, no SREJ", encodeXid(offer(64, 128, false)), 32, 128, false},
        {"garbled", Bytes{0x82, 0x81, 0x00}, 32, 256, false},
    };
    for (const auto& c : cases) {
        start();
        modulus = 8;
        hear(peerFrame(ctl::SABME, true));
        auto out = drain();
        ASSERT_EQ(1u, out.size()) << c.what;
        // The control field follows two 7-byte addresses, hence index 14.
        EXPECT_EQ(ctl::UA, out[0].raw[14]);
        auto ev = drainEvents();
        ASSERT_EQ(1u, ev.size());
        EXPECT_TRUE(ev[0].incoming);
        modulus = 128;
        hear(xidFrame(c.offered, true));
        out = drain();
        ASSERT_EQ(1u, out.size()) << c.what;
        EXPECT_EQ(FrameType::XID, out[0].f.type);
        EXPECT_FALSE(out[0].f.command);
        EXPECT_TRUE(out[0].f.pollFinal);
        XidParams answer;
        ASSERT_TRUE(decodeXid(out[0].info.data(), out[0].info.size(), answer)) << c.what;
        EXPECT_EQ(c.window, answer.windowRx) << c.what;
        EXPECT_EQ(c.n1, answer.n1Rx) << c.what;
        EXPECT_EQ(c.srej, answer.srej) << c.what;
        EXPECT_TRUE(answer.modulo128);
        // Data both ways in two-byte control fields.
        hear(peerI128(0, 0, bytesOf("hi"), true));
        out = drain();
        ASSERT_EQ(1u, out.size());
        EXPECT_TRUE(isS(out[0].f, FrameType::RR, 1, true, false)) << c.what;
        EXPECT_EQ(bytesOf("hi"), received());
        layer->send(key, bytesOf("yo").data(), 2, now);
        out = drain();
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(FrameType::I, out[0].f.type);
        EXPECT_EQ(0, out[0].f.ns);
        EXPECT_EQ(1, out[0].f.nr);
        // 14 + 2 + 1 + 2 = 19; with the single control byte of a 2.0 link it would be 18.
        EXPECT_EQ(19u, out[0].raw.size()) << "address, two control bytes, PID, data";
    }
}

TEST_F(LinkV22, FallBackToVersion20RememberedPerStation) {
    const struct {
        const char* what;
        int sabmes;  // SABME tries before SABM
        Bytes reply; // to each SABME; empty: none
        FrameType nextTime;
    } cases[] = {
        {"DM", 1, peerFrame(ctl::DM, false), FrameType::SABM},
        {"FRMR", 1, peerFrame(ctl::FRMR, false, {0, 0, 0}), FrameType::SABM},
        {"no answer", 3, {}, FrameType::SABM}, // SABM is what worked
        {"UA", 0, {}, FrameType::SABME},
    };
    for (const auto& c : cases) {
        // Also forgets what the previous case taught about this station: each case expects SABME
        // first again, although the one before may have ended on SABM.
        start();
        modulus = 8;
        ASSERT_TRUE(layer->connect(key, {}, now));
        std::vector<FrameType> tries;
        // One try of ours and one reaction of the peer per turn. The longest case, no answer,
        // takes four turns: three SABMEs that run into their deadline, then the SABM that gets the
        // UA. The limit of 10 only keeps a link that never comes up from looping for ever.
        for (int n = 0; n < 10 && layer->state(key) == LinkState::Connecting; ++n) {
            auto out = drain();
            for (auto& o : out) tries.push_back(o.f.type);
            if (!out.empty() && out.back().f.type == FrameType::SABM) {
                hear(peerFrame(ctl::UA, false));
            } else if (c.sabmes == 0) {
                hear(peerFrame(ctl::UA, false));
            } else if (!c.reply.empty()) {
                hear(c.reply);
            } else {
                advance(layer->nextDeadline() - now);
            }
        }
        ASSERT_EQ(LinkState::Connected, layer->state(key)) << c.what;
        // Guards the indexing in the next line.
        ASSERT_GE(tries.size(), static_cast<std::size_t>(c.sabmes)) << c.what;
        for (int n = 0; n < c.sabmes; ++n) EXPECT_EQ(FrameType::SABME, tries[static_cast<std::size_t>(n)]) << c.what;
        if (c.sabmes > 0) {
            ASSERT_EQ(static_cast<std::size_t>(c.sabmes) + 1, tries.size()) << c.what;
            EXPECT_EQ(FrameType::SABM, tries.back()) << c.what;
            // A 2.0 link: one control byte.
            layer->send(key, bytesOf("x").data(), 1, now);
            auto out = drain();
            ASSERT_EQ(1u, out.size());
            EXPECT_EQ(ctl::i(0, 0), out[0].raw[14]) << c.what;
        }
        // Without waiting for the queue: the "x" is never acknowledged, and a disconnect that
        // waits, as in DisconnectAfterTheQueueDrains, would hold back the DISC.
        layer->disconnect(key, false, now);
        hear(peerFrame(ctl::UA, false));
        drain();
        drainEvents();
        ASSERT_TRUE(layer->connect(key, {}, now));
        auto out = drain();
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(c.nextTime, out[0].f.type) << c.what << ": the next connect";
        // A station not yet tried still gets SABME, so the fall-back belongs to the one peer and
        // not to the port or to our own call sign.
        EXPECT_TRUE(layer->connect(LinkKey{0, addr("N0AAA"), addr("N0CCC")}, {}, now));
        out = drain();
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(FrameType::SABME, out[0].f.type) << c.what << ": another station";
    }
}

// Frames past a gap are held and delivered, once each and in order, when the gap is filled;
// each missing frame is asked for once (all at once with multi-SREJ, else one at a time).
TEST_F(LinkV22, SelectiveRejectReceiving) {
    for (bool multi : {true, false}) {
        start();
        modulus = 8;
        connect22();
        hear(xidFrame(encodeXid(offer(32, 256, true, multi)), false));
        drainEvents();
        // Empties the output and keeps the N(R) of each SREJ, in order; a REJ at this point would
        // ask for held frames again.
        auto srejs = [&]() {
            std::vector<int> r;
            for (auto& o : drain()) {
                EXPECT_NE(FrameType::REJ, o.f.type);
                if (o.f.type == FrameType::SREJ) r.push_back(o.f.nr);
            }
            return r;
        };
        // Leaves two gaps, 2 and 4, with 3 and 5 held. Each frame carries its own number as a
        // digit, so the bytes received show the order of delivery.
        for (int ns : {0, 1, 3, 5}) hear(peerI128(ns, 0, Bytes{static_cast<std::uint8_t>('0' + ns)}));
        hear(peerI128(3, 0, bytesOf("3"))); // the held one again: dropped
        EXPECT_EQ(multi ? std::vector<int>({2, 4}) : std::vector<int>({2}), srejs()) << multi;
        EXPECT_EQ(bytesOf("01"), received()) << multi;
        hear(peerI128(2, 0, bytesOf("2")));
        // Filling gap 2 also releases the held 3, but 5 must wait behind gap 4.
        EXPECT_EQ(bytesOf("23"), received()) << multi;
        auto out = drain();
        std::vector<int> next;
        for (auto& o : out)
            if (o.f.type == FrameType::SREJ) next.push_back(o.f.nr);
        // With multi-SREJ frame 4 was asked for together with 2 and must not be asked for twice;
        // without it, its turn comes only now.
        EXPECT_EQ(multi ? std::vector<int>() : std::vector<int>({4}), next) << multi << ": the next gap";
        hear(peerI128(4, 0, bytesOf("4")));
        EXPECT_EQ(bytesOf("45"), received()) << multi;
        out = drain();
        ASSERT_FALSE(out.empty());
        EXPECT_TRUE(isS(out.back().f, FrameType::RR, 6, false, false)) << multi << ": acknowledged at once";
    }
}

TEST_F(LinkV22, SelectiveRejectSending) {
    connect22();
    hear(xidFrame(encodeXid(offer(32, 256, true, true)), false));
    // Every byte of a frame is the frame's number, so a resent frame can be told by its content as
    // well as by its N(S).
    Bytes data(6 * 256);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 256);
    layer->send(key, data.data(), data.size(), now);
    ASSERT_EQ(6u, iFrames(drain()).size());
    hear(peerFrame(ctl128::srej(2), false)); // F clear: nothing acknowledged
    auto out = iFrames(drain());
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(2, out[0].f.ns);
    EXPECT_EQ(Bytes(256, 2), out[0].info);
    EXPECT_EQ(6u, layer->pending(key));
    // N(R) 4 with F set takes 0 to 3 off the pending six, leaving 4 and 5, and of these only 4 is
    // sent again.
    hear(peerFrame(ctl128::srej(4, true), false)); // F set: 0 to 3 acknowledged
    out = iFrames(drain());
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(4, out[0].f.ns);
    EXPECT_EQ(2u, layer->pending(key));
    hear(peerFrame(ctl128::rr(6), false));
    EXPECT_EQ(0u, layer->pending(key));
}

// A peer asking for the same frames again and again: REJ is answered once until the peer
// acknowledges something; every resend counts toward N2, which then ends the link.
TEST_F(LinkV22, RejectStormsAreBounded) {
    settings.retries = 5;
    start();
    connect22();
    hear(xidFrame(encodeXid(offer(32, 256, true, true)), false));
    Bytes data(4 * 256, 0x11);
    layer->send(key, data.data(), data.size(), now);
    drain();
    // N(R) 0 acknowledges nothing, so no REJ after the first may trigger another resend: four
    // frames come out, not 4,000.
    for (int n = 0; n < 1000; ++n) hear(peerFrame(ctl128::rej(0), false));
    EXPECT_EQ(4u, iFrames(drain()).size()) << "one REJ answered";
    std::size_t resent = 0;
    for (int n = 0; n < 1000 && layer->state(key) != LinkState::Disconnected; ++n) {
        hear(peerFrame(ctl128::srej(0), false));
        resent += iFrames(drain()).size();
    }
    EXPECT_EQ(LinkState::Disconnected, layer->state(key));
    EXPECT_LE(resent, 5u);
    auto ev = drainEvents();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(DownReason::RetriesExceeded, ev[0].reason);
    EXPECT_EQ(data.size(), ev[0].discardedBytes);
}

// A 2.2 peer cuts a long write into segments (PID 0x08, a header byte, the original PID in the
// first): the owner gets their bytes in order, without the headers.
TEST_F(LinkV22, SegmentsDeliveredAsTheirBytes) {
    connect22();
    hear(xidFrame(encodeXid(offer(32, 256, true)), false));
    // Puts the PID in by hand behind the two-byte control field, as these frames need kPidSegment
    // there.
    auto segment = [](int ns, const Bytes& info) {
        Bytes f = peerFrame(ctl128::i(ns, 0), true);
        f.push_back(kPidSegment);
        f.insert(f.end(), info.begin(), info.end());
        return f;
    };
    // The top bit of 0x81 marks the first segment and its low bits say that one more follows; 0x00
    // is the last. The 0xF0 is the original PID and is not delivered, so "ab" and "c" arrive as
    // "abc".
    hear(segment(0, Bytes{0x81, 0xF0, 'a', 'b'}));
    hear(segment(1, Bytes{0x00, 'c'}));
    EXPECT_EQ(bytesOf("abc"), received());
}

} // namespace
