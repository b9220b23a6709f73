// The KISS engine between the node and the link layer: each command of the node carried out and
// answered, and the peer's frames turned into the node's events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agwnode/kiss_engine.h"
#include "tests/native/ax25/ax25_test_frames.h"

namespace {

using agw::EngineCommand;
using agw::EngineEvent;
using agw::KissEngine;
using agw::LinkDownReason;
using Bytes = std::vector<std::uint8_t>;
using Cmd = EngineCommand::Kind;
using Ev = EngineEvent::Kind;

// The station a text names; none for "".
ax25link::Address station(const std::string& text) {
    // An empty text skips the parser and gives a default Address, which the tests use where a
    // command names no station. A text that does not parse only records a failure, so the test
    // goes on with whatever `a` holds.
    ax25link::Address a;
    if (!text.empty()) {
        EXPECT_TRUE(ax25link::parseAddress(text, a)) << text;
    }
    return a;
}

// The default pair, N0AAA here and N0BBB there, is also that of peer(), so a command and a heard
// frame built without names meet on the same link. `via` and `on` keep their own defaults; a test
// that needs them sets them afterwards.
EngineCommand command(Cmd kind, const std::string& own = "N0AAA", const std::string& remote = "N0BBB", Bytes data = {},
                      int port = 0) {
    EngineCommand c;
    c.kind = kind;
    c.port = port;
    c.own = station(own);
    c.remote = station(remote);
    c.data = std::move(data);
    return c;
}

// An empty name in `via` becomes an Address without a station, which is how a bad digipeater
// reaches the engine instead of failing in the parser.
EngineCommand connectVia(const std::vector<std::string>& via, int port = 0, const std::string& remote = "N0BBB") {
    EngineCommand c = command(Cmd::Connect, "N0AAA", remote, {}, port);
    for (const std::string& d : via) c.via.push_back(station(d));
    return c;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The peer's frame to `to` (the peer N0BBB unless named).
Bytes peer(std::uint8_t control, bool command, const Bytes& info = {}, bool pid = false,
           const std::string& to = "N0AAA", const std::string& from = "N0BBB") {
    // Two addresses of 7 bytes put the control byte at 14, the PID, if there is one, at 15 and the
    // information at 16. The command flag is set in exactly one of the two addresses: the
    // destination's for a command, the source's for a response. The source is marked as the last
    // address.
    Bytes f;
    for (auto a : {ax25test::address(to, 0, command, false), ax25test::address(from, 0, !command, true)})
        f.insert(f.end(), a.begin(), a.end());
    f.push_back(control);
    if (pid) f.push_back(0xF0);
    f.insert(f.end(), info.begin(), info.end());
    return f;
}

class KissEngineTest : public ::testing::Test {
protected:
    // Handed to the engine by make(), so a test that changes a value calls make() again
    // afterwards.
    ax25link::LinkSettings settings;
    std::unique_ptr<KissEngine> engine;
    // The tests' own clock in milliseconds. It goes in with each command, heard frame and tick,
    // and a test moves it on by hand, so timeouts run without real waiting.
    ax25link::Millis now = 1000;

    // Filled by the log hook that make() installs. Neither make() nor SetUp() empties it, so a
    // test that counts lines over several engines clears it itself.
    std::vector<std::string> logged;

    void SetUp() override {
        settings.baud = 9600;
        settings.txDelay = 50;
        settings.t1 = 2000;
        settings.ackDelay = 0;
        settings.retries = 3;
        settings.allowV22 = false; // the frames below are version 2.0's
        make({});
    }
    // Replaces the engine, and with it the links and registrations of the old one. The log hook is
    // always set here, over whatever the caller passed, so callers fill in only the other hooks.
    void make(KissEngine::Hooks hooks) {
        hooks.log = [this](const std::string& line) { logged.push_back(line); };
        engine = std::make_unique<KissEngine>(settings, std::move(hooks));
    }
    // N0AAA takes links; a link from the peer is up, its frames taken.
    void incomingUp(const std::string& from = "N0BBB") {
        // The Register answer, the UA and the LinkUp are all taken out before this returns, so a
        // test's next forTnc() or forNode() shows only what the test itself caused.
        engine->command(command(Cmd::Register, "N0AAA", ""), now);
        hear(peer(0x3F, true, {}, false, "N0AAA", from));
        forTnc();
        forNode();
    }
    // Takes the waiting events out of the engine, so each call gives what came since the last one.
    // Calling it and ignoring the result is how tests clear the queue; forTnc() does the same for
    // frames.
    std::vector<EngineEvent> forNode() {
        std::vector<EngineEvent> out;
        engine->takeForNode(out);
        return out;
    }
    std::vector<ax25link::Transmission> forTnc() {
        std::vector<ax25link::Transmission> out;
        engine->takeForTnc(out);
        return out;
    }
    void hear(const Bytes& f) { engine->heard(0, f.data(), f.size(), now); }
    static std::string text(const EngineEvent& e) { return std::string(e.data.begin(), e.data.end()); }
    // Valid only for a frame without digipeaters, where two addresses of 7 bytes come first; each
    // digipeater moves the control byte 7 further on.
    static std::uint8_t control(const ax25link::Transmission& t) { return t.frame[14]; }
};

TEST_F(KissEngineTest, RegisteredCallsTakeIncomingLinks) {
    engine->command(command(Cmd::Register, "N0AAA", ""), now);
    // A Register without a station is still answered, with `ok` false, so the node gets one answer
    // for each of its two commands.
    engine->command(command(Cmd::Register, "", ""), now); // no station
    auto answers = forNode();
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ(Ev::Registered, answers[0].kind);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ("N0AAA", answers[0].own.text());
    EXPECT_FALSE(answers[1].ok);
    // 0x3F is a SABM with the poll bit. Nothing goes out for a call that is not registered, not
    // even a DM, since another station on the channel may own it.
    hear(peer(0x3F, true, {}, false, "N0CCC")); // not registered: no answer at all
    EXPECT_TRUE(forTnc().empty());
    hear(peer(0x3F, true));
    auto out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0x73, control(out[0])); // UA F
    auto up = forNode();
    ASSERT_EQ(1u, up.size());
    EXPECT_EQ(Ev::LinkUp, up[0].kind);
    EXPECT_EQ("N0BBB", up[0].remote.text());
    EXPECT_EQ("N0AAA", up[0].own.text());
    EXPECT_TRUE(up[0].incoming);
    // Data both ways, the count, and the peer's DISC.
    hear(peer(0x00, true, bytesOf("hello"), true));
    auto data = forNode();
    ASSERT_EQ(1u, data.size());
    EXPECT_EQ(Ev::Data, data[0].kind);
    EXPECT_EQ("N0BBB", data[0].remote.text());
    EXPECT_EQ("hello", text(data[0]));
    forTnc();
    engine->command(command(Cmd::Send, "N0AAA", "N0BBB", bytesOf("back")), now);
    // Asked while the frame with "back" is unacknowledged, and before it is even taken for the
    // TNC, so the count is 1.
    engine->command(command(Cmd::AskPending), now);
    out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("back", std::string(out[0].frame.begin() + 16, out[0].frame.end()));
    auto count = forNode();
    ASSERT_EQ(1u, count.size());
    EXPECT_EQ(Ev::Pending, count[0].kind);
    EXPECT_EQ("N0AAA", count[0].own.text());
    EXPECT_EQ("N0BBB", count[0].remote.text());
    EXPECT_EQ(1u, count[0].count);
    hear(peer(0x53, true));
    auto down = forNode();
    ASSERT_EQ(1u, down.size());
    EXPECT_EQ(Ev::LinkDown, down[0].kind);
    EXPECT_EQ(LinkDownReason::Ended, down[0].reason);
}

TEST_F(KissEngineTest, OutgoingLinkThroughDigipeatersAndItsEnd) {
    engine->command(connectVia({"DIGI1", "DIGI2-3"}), now);
    auto out = forTnc();
    ASSERT_EQ(1u, out.size());
    ax25link::Frame sabm;
    ASSERT_TRUE(ax25link::parseFrame(out[0].frame.data(), out[0].frame.size(), sabm));
    EXPECT_EQ(ax25link::FrameType::SABM, sabm.type);
    ASSERT_EQ(2u, sabm.via.size());
    EXPECT_EQ("DIGI2-3", sabm.via[1].text());
    Bytes ua; // the answer comes back through both, repeated
    // The path is reversed on the way back: DIGI2-3 is nearest the peer and comes first, DIGI1
    // last. For a digipeater the third argument is the has-been-repeated bit; without it the frame
    // would still be on its way to that digipeater.
    for (auto a : {ax25test::address("N0AAA", 0, false, false), ax25test::address("N0BBB", 0, true, false),
                   ax25test::address("DIGI2", 3, true, false), ax25test::address("DIGI1", 0, true, true)})
        ua.insert(ua.end(), a.begin(), a.end());
    ua.push_back(0x73);
    hear(ua);
    auto up = forNode();
    ASSERT_EQ(1u, up.size());
    EXPECT_EQ(Ev::LinkUp, up[0].kind);
    EXPECT_FALSE(up[0].incoming);
    engine->command(command(Cmd::Disconnect), now);
    out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0x53, out[0].frame[28]); // DISC P after four addresses
}

TEST_F(KissEngineTest, DisconnectReasons) {
    // No link: answered at once. Refused: DM. No answer: RETRYOUT after the tries.
    engine->command(command(Cmd::Disconnect, "N0AAA", "N0ZZZ"), now);
    auto at = forNode();
    ASSERT_EQ(1u, at.size());
    EXPECT_EQ(Ev::LinkDown, at[0].kind);
    EXPECT_EQ(LinkDownReason::Ended, at[0].reason);
    EXPECT_EQ("N0ZZZ", at[0].remote.text());

    // The SABM is answered with 0x1F, a DM with the final bit, which ends the attempt as Refused
    // instead of Ended.
    engine->command(command(Cmd::Connect), now);
    hear(peer(0x1F, false));
    auto refused = forNode();
    ASSERT_EQ(1u, refused.size());
    EXPECT_EQ(LinkDownReason::Refused, refused[0].reason);

    engine->command(command(Cmd::Connect), now);
    // Each round jumps the clock to the next deadline, so the retries pass at once. The ten rounds
    // are only a limit, so that an engine that never gives up fails instead of looping. An event
    // before the first tick also ends the loop and reaches FAIL.
    for (int n = 0; n < 10 && forNode().empty(); ++n) {
        now = engine->nextDeadline();
        engine->tick(now);
        auto f = forNode();
        if (!f.empty()) {
            EXPECT_EQ(Ev::LinkDown, f[0].kind);
            EXPECT_EQ(LinkDownReason::RetriesExceeded, f[0].reason);
            return;
        }
    }
    FAIL() << "no RETRYOUT";
}

TEST_F(KissEngineTest, RawMonitorAndRawFrames) {
    // A UI frame to CQ belongs to no link and no registered call, so the only event it can give is
    // the monitor's.
    Bytes ui = peer(0x03, true, bytesOf("beacon"), true, "CQ");
    hear(ui);
    EXPECT_TRUE(forNode().empty()) << "monitor off";
    EngineCommand on = command(Cmd::Monitor, "", "");
    on.on = true;
    engine->command(on, now);
    hear(ui);
    auto m = forNode();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(Ev::Heard, m[0].kind);
    EXPECT_EQ("N0BBB", m[0].remote.text());
    // The monitor passes on the whole frame, addresses and control byte included, not only the
    // information "beacon".
    EXPECT_EQ(ui, m[0].data);
    engine->command(command(Cmd::Monitor, "", ""), now); // off
    hear(ui);
    EXPECT_TRUE(forNode().empty()) << "monitor off again";
    // The host's own frame goes out byte for byte.
    engine->command(command(Cmd::RawFrame, "", "", ui, 2), now);
    auto out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(2, out[0].port);
    EXPECT_EQ(ui, out[0].frame);
    // A lost TNC turns the monitor off until the node's state is set again.
    engine->setMonitor(true);
    // The same engine still accepts heard frames after tncDown(), so the missing event shows that
    // the monitor flag itself was cleared.
    engine->tncDown();
    hear(ui);
    EXPECT_TRUE(forNode().empty());
    engine->setMonitor(true);
    hear(ui);
    EXPECT_EQ(1u, forNode().size());
}

TEST_F(KissEngineTest, ConnectsThatCannotGoAsAskedAreAnsweredAtOnce) {
    const std::vector<std::string> eight{"D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8"};
    std::vector<std::string> nine = eight;
    nine.push_back("D9");
    // The limits are tried on both sides: port 15 goes and 16 does not, since a KISS type byte has
    // four bits for the port; eight digipeaters go and nine do not. A refused Connect must not put
    // out a SABM by a shortened path or on another port.
    const struct {
        const char* what;
        EngineCommand c;
        std::size_t sabmVia; // 0: refused at once, else 1 + the digipeaters of the SABM
    } cases[] = {
        {"KISS port 15", connectVia({}, 15), 1},
        {"KISS port 16", connectVia({}, 16), 0},
        {"KISS port 255", connectVia({}, 255), 0},
        {"no destination", connectVia({}, 0, ""), 0},
        {"a path on port 16", connectVia({"DIGI1"}, 16), 0},
        {"a digipeater that is no station", connectVia({"DIGI1", ""}), 0},
        {"nine digipeaters", connectVia(nine), 0},
        {"eight digipeaters", connectVia(eight), 1 + 8},
    };
    for (const auto& c : cases) {
        // A new engine for each case, so that a Connect still waiting for its answer cannot affect
        // the next one.
        SetUp();
        engine->command(c.c, now);
        auto out = forTnc();
        auto answers = forNode();
        if (c.sabmVia == 0) {
            EXPECT_TRUE(out.empty()) << c.what;
            ASSERT_EQ(1u, answers.size()) << c.what;
            EXPECT_EQ(Ev::LinkDown, answers[0].kind) << c.what;
            // The answer repeats the port and the station as asked, even port 255 or an empty
            // destination, so the node can match it to its request.
            EXPECT_EQ(c.c.port, answers[0].port) << c.what;
            EXPECT_EQ(c.c.remote, answers[0].remote) << c.what;
            EXPECT_EQ("N0AAA", answers[0].own.text()) << c.what;
            continue;
        }
        EXPECT_TRUE(answers.empty()) << c.what;
        ASSERT_EQ(1u, out.size()) << c.what;
        ax25link::Frame sabm;
        ASSERT_TRUE(ax25link::parseFrame(out[0].frame.data(), out[0].frame.size(), sabm)) << c.what;
        EXPECT_EQ(ax25link::FrameType::SABM, sabm.type) << c.what;
        EXPECT_EQ(c.sabmVia - 1, sabm.via.size()) << c.what;
    }
}

TEST_F(KissEngineTest, IncomingLinksTheNodeCannotTakeAreRefusedWithDm) {
    // The node takes two more links; those handed over no longer count against it.
    std::size_t taken = 0;
    // With `taken` 0 the three SABMs meet 0, 1 and 2 links not handed over, so the third fails 2 <
    // 2 and gets the DM. forNode() then hands the two over and the count starts again from 0.
    make({[&](const ax25link::LinkKey&, std::size_t notHandedOver) { return taken + notHandedOver < 2; }, {}});
    engine->command(command(Cmd::Register, "N0AAA", ""), now);
    forNode();
    for (const char* from : {"N0BBB", "N0CCC", "N0DDD"}) hear(peer(0x3F, true, {}, false, "N0AAA", from));
    auto out = forTnc();
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(0x73, control(out[0])); // UA F
    EXPECT_EQ(0x73, control(out[1]));
    EXPECT_EQ(0x1F, control(out[2])); // DM F
    EXPECT_EQ(2u, forNode().size());
    // Now 1 + 0 < 2 lets N0EEE in. Its LinkUp is deliberately not fetched, so N0FFF meets 1 + 1
    // and is refused.
    taken = 1;
    hear(peer(0x3F, true, {}, false, "N0AAA", "N0EEE"));
    out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0x73, control(out[0]));
    hear(peer(0x3F, true, {}, false, "N0AAA", "N0FFF"));
    out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0x1F, control(out[0]));
}

TEST_F(KissEngineTest, LinksLeaveTheEnginesListWhenTheyEnd) {
    int asked = 0;
    // Counts how many links the engine asks about; an ended link left in the list would be asked
    // about too and raise `asked` above 1.
    auto backlog = [&asked](const ax25link::LinkKey&) {
        ++asked;
        return std::size_t{0};
    };
    for (int i = 0; i < 20; ++i) {
        // Twenty different calls, N0BA to N0BT, so no link reuses the entry of an earlier one. Odd
        // rounds are ended by the peer, even ones by us.
        const std::string call = "N0B" + std::string(1, static_cast<char>('A' + i));
        incomingUp(call);
        if (i % 2) {
            hear(peer(0x53, true, {}, false, "N0AAA", call)); // the peer's DISC
        } else {
            engine->command(command(Cmd::Disconnect, "N0AAA", call), now); // ours, and the peer's UA
            hear(peer(0x73, false, {}, false, "N0AAA", call));
        }
        ASSERT_EQ(Ev::LinkDown, forNode().back().kind) << call;
    }
    incomingUp("N0CCC");
    EXPECT_EQ(1u, engine->linksUp());
    engine->holdBackBusyLinks(backlog, now);
    EXPECT_EQ(1, asked);
    engine->tncDown();
    EXPECT_EQ(0u, engine->linksUp());
}

TEST_F(KissEngineTest, ALinkWhoseQueueIsFullPausesTheNodesDataUntilItHasDrained) {
    settings.window = 4; // 1 KiB a window: the bound is its least, 4 KiB
    settings.maxInfo = 256;
    make({});
    ASSERT_EQ(KissEngine::kMinQueueAhead, engine->queueAhead());
    incomingUp();
    // The reports in order. Only a change is reported, so pauseFullLinks() can be called again in
    // the same state without adding an entry.
    std::vector<bool> calls;
    auto pause = [&calls](const ax25link::LinkKey& k, bool paused) {
        EXPECT_EQ("N0BBB", k.remote.text());
        calls.push_back(paused);
    };
    // 4095 bytes stay one below the bound of 4096; the single byte sent next reaches it and pauses
    // the link.
    engine->command(command(Cmd::Send, "N0AAA", "N0BBB", Bytes(KissEngine::kMinQueueAhead - 1, 'x')), now);
    engine->pauseFullLinks(pause);
    EXPECT_TRUE(calls.empty()) << "below the bound";
    engine->command(command(Cmd::Send, "N0AAA", "N0BBB", Bytes(1, 'x')), now);
    engine->pauseFullLinks(pause);
    EXPECT_EQ(std::vector<bool>{true}, calls);
    // The peer acknowledges a window (four frames, 1 KiB) at a time: the data goes on only
    // once what waits is below half the bound.
    const struct {
        // N(R) counts modulo 8, so the acknowledgement of the second window is 0 again. Of 4096
        // bytes, 3072 remain after the first RR and 2048 after the second, which is exactly half
        // and not yet below it; the third leaves 1024 and the data goes on. The fourth changes
        // nothing.
        int nr;
        std::vector<bool> after;
    } acks[] = {{4, {true}}, {0, {true}}, {4, {true, false}}, {0, {true, false}}};
    for (const auto& a : acks) {
        forTnc();
        hear(peer(static_cast<std::uint8_t>(a.nr << 5 | 0x01), false)); // RR N(R)
        engine->pauseFullLinks(pause);
        EXPECT_EQ(a.after, calls) << "after RR " << a.nr;
    }
}

TEST_F(KissEngineTest, TheQueueBoundHoldsTwoFullWindows) {
    // window: 2.0's; window128: 2.2's, taken where 2.2 is allowed (0: 2.0 only).
    const struct {
        int window, window128;
        // Twice window times paclen, but at least 4096: 2 * 7 * 256 is 3584 and is raised. Values
        // out of range are cut first: a window of 9 counts as 7, a paclen of 4096 as 2048, and a
        // window128 of 200 as 127.
        std::size_t paclen, bound;
    } cases[] = {{4, 0, 256, 4096},
                 {7, 0, 256, 4096},
                 {7, 0, 2048, 2 * 7 * 2048},
                 {2, 0, 2048, 2 * 2 * 2048},
                 {9, 0, 4096, 2 * 7 * 2048},
                 {7, 32, 256, 2 * 32 * 256}, // the defaults: a 2.2 link can fill its window of 32
                 {7, 4, 256, 4096},
                 {7, 200, 256, 2 * 127 * 256}};
    for (const auto& c : cases) {
        settings.window = c.window;
        settings.allowV22 = c.window128 > 0;
        // Where 2.2 is not allowed window128 is still 32, which shows that it is ignored: counted,
        // it would give 2 * 32 * 256 = 16384 instead of 4096 in the first case.
        settings.window128 = c.window128 > 0 ? c.window128 : 32;
        settings.maxInfo = c.paclen;
        make({});
        EXPECT_EQ(c.bound, engine->queueAhead()) << c.window << "/" << c.window128 << " x " << c.paclen;
    }
}

TEST_F(KissEngineTest, APeersResetStartsTheLinkAfreshAndNothingIsSentTwice) {
    incomingUp();
    // 500 bytes go as 256 + 244, using N(S) 0 and 1, so a link that kept its old numbering would
    // send the next frame with N(S) 2.
    engine->command(command(Cmd::Send, "N0AAA", "N0BBB", Bytes(500, 'o')), now);
    EXPECT_EQ(2u, forTnc().size()); // two I frames, never acknowledged
    hear(peer(0x3F, true));         // the peer's SABM on the live link
    auto out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0x73, control(out[0])) << "UA, and none of the old I frames again";
    // The node gets a single LinkUp with no LinkDown before it, so it must take a LinkUp for a
    // live link as the end of the old session.
    auto reset = forNode();
    ASSERT_EQ(1u, reset.size());
    EXPECT_EQ(Ev::LinkUp, reset[0].kind);
    ASSERT_EQ(1u, logged.size());
    EXPECT_NE(std::string::npos, logged[0].find("500 bytes not acknowledged discarded")) << logged[0];
    engine->command(command(Cmd::Send, "N0AAA", "N0BBB", bytesOf("new")), now);
    out = forTnc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0x00, control(out[0]) & 0x0F) << "N(S) 0 on the new link";
    EXPECT_EQ("new", std::string(out[0].frame.begin() + 16, out[0].frame.end()));
}

TEST_F(KissEngineTest, BytesALinkFailedToDeliverAreLogged) {
    // The same 300 bytes are lost in two ways: the peer ends the link without acknowledging them,
    // or never answers until the retries run out. Both must give one LinkDown and one log line.
    for (bool peerEnds : {false, true}) {
        SetUp();
        logged.clear();
        incomingUp();
        engine->command(command(Cmd::Send, "N0AAA", "N0BBB", Bytes(300, 'x')), now);
        forTnc();
        if (peerEnds) hear(peer(0x53, true)); // its DISC
        // A negative deadline means that no timer is running, so the link has been given up; the
        // 20 rounds only keep a faulty engine from looping.
        for (int n = 0; n < 20 && !peerEnds && engine->nextDeadline() >= 0; ++n) {
            now = engine->nextDeadline();
            engine->tick(now);
        }
        auto f = forNode();
        ASSERT_EQ(1u, f.size()) << peerEnds;
        EXPECT_EQ(Ev::LinkDown, f[0].kind) << peerEnds;
        ASSERT_EQ(1u, logged.size()) << peerEnds;
        EXPECT_NE(std::string::npos, logged[0].find("300 bytes not delivered")) << logged[0];
    }
}

} // namespace

namespace {

TEST_F(KissEngineTest, FarEndHeldBackWhileTheHostDoesNotFetch) {
    engine->command(command(Cmd::Register, "N0AAA", ""), now);
    hear(peer(0x3F, true));
    forTnc();
    forNode();
    // Stands for the bytes the host has not fetched yet; the engine learns of them only by calling
    // `backlog`.
    std::size_t waiting = 0;
    auto backlog = [&waiting](const ax25link::LinkKey& k) {
        EXPECT_EQ("N0BBB", k.remote.text());
        return waiting;
    };
    const struct {
        std::size_t waiting;
        int sent; // 0: nothing, else the S frame's control byte
    } steps[] = {
        {KissEngine::kBusyAbove, 0},        // at the bound: not yet
        {KissEngine::kBusyAbove + 1, 0x05}, // RNR
        {KissEngine::kFreeBelow, 0},        // still above the low mark
        {KissEngine::kFreeBelow - 1, 0x01}, // RR
        {0, 0},
    };
    // The steps share one link, so their order matters. Between the two marks the last state
    // holds: kFreeBelow sends nothing because the RNR still stands, and the final 0 sends nothing
    // because the RR has already gone. The gap keeps a backlog near one mark from sending RNR and
    // RR in turn.
    for (const auto& st : steps) {
        waiting = st.waiting;
        engine->holdBackBusyLinks(backlog, now);
        auto out = forTnc();
        if (st.sent) {
            ASSERT_EQ(1u, out.size()) << st.waiting;
            // The mask drops N(R) and the poll/final bit, leaving the type of S frame: 0x05 for
            // RNR, 0x01 for RR.
            EXPECT_EQ(st.sent, out[0].frame[14] & 0x0F) << st.waiting;
        } else {
            EXPECT_TRUE(out.empty()) << st.waiting;
        }
    }
}

} // namespace
