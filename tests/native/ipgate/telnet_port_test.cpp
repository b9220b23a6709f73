// The telnet driver end to end over loopback sockets, with the host stand-in answering logins:
// what the native build alone can do or see (the port's limits, its channel records). The
// sessions that read alike in both modes are tests/scenarios/ipgate/telnet_sessions_test.cpp.
#include <atomic>

#include "ipgate/telnet_channels.h"
#include "ipgate/telnet_commands.h"
#include "tests/native/ipgate/telnet_fixture.h"

using namespace telnettest;

namespace {

TEST(PendingCount, FromSendBufferSizes) {
    struct Case {
        int32_t port, channel, expected;
    } cases[] = {
        {500, 500, 0},     {500, 0, 2},       {500, 250, 1},
        {500, 249, 2},     {500, 999, -1},    {500, 998, 0},
        {16384, 16384, 0}, {16384, 16383, 1}, {0x7FFFFFFF, -0x7FFFFFFF, 17179870},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ipgate::pendingFromBufferSizes(c.port, c.channel)) << c.port << " vs " << c.channel;
}

// The channel records behind what the host sees of the sessions in
// tests/scenarios/ipgate/telnet_sessions_test.cpp: the read-only mark, a link's state and own
// callsign, and a record freed when its caller leaves, a link fails or a C command is refused.
TEST_F(TelnetPort, ChannelRecordsFollowLoginsAndLinks) {
    openPort(3);
    logins.answers["RO^password"] = 3;
    logins.answers["RO^pw"] = 5;
    Caller ro;
    ASSERT_TRUE(ro.connect(tcp));
    ro.receiveUntil("Callsign : ");
    ro.send("ro\r\npw\r\n");
    ASSERT_GE(waitForText("(1) READONLY to RO"), 0);
    EXPECT_EQ(1, channel(1).readOnly);
    ro.hangUp();
    ASSERT_GE(waitForText("(1) DISCONNECTED fm RO"), 0);
    EXPECT_EQ(ipgate::Free, channel(1).state);

    for (const std::string& refused : {std::string("C w1xyz"), "C w1 " + std::string(250, 'h')})
        EXPECT_EQ(0, command(1, refused)) << refused;
    EXPECT_EQ(ipgate::Free, channel(1).state);

    LoopbackStation station;
    EXPECT_EQ(1, command(2, "c w1xyz 127.0.0.1 " + std::to_string(station.port())));
    Caller peer;
    ASSERT_TRUE(station.accept(peer));
    ASSERT_GE(waitForText("(2) CONNECTED to W1XYZ"), 0);
    ipgate::TelnetChannel ch = channel(2);
    EXPECT_EQ(ipgate::Connected, ch.state);
    EXPECT_EQ(1, ch.transparent);
    EXPECT_STREQ("N0CALL", ch.localCall);

    EXPECT_EQ(1, command(3, "C w1xyz 127.0.0.1 " + std::to_string(freeTcpPort())));
    ASSERT_GE(waitForText("(3) DISCONNECTED fm W1XYZ"), 0);
    EXPECT_EQ(ipgate::Free, channel(3).state);
}

TEST_F(TelnetPort, PortWithoutWindowDropsEveryCallerAfterTheCallsign) {
    openPort(2, false);
    Caller c;
    ASSERT_TRUE(c.connect(tcp));
    c.receiveUntil("Callsign : ");
    c.send("k1abc\r\n");
    EXPECT_EQ("k1abc\r\n", c.receiveUntil("\r\n"));
    EXPECT_TRUE(c.closedByPeer());
}

TEST_F(TelnetPort, CallerLeavingMidLoginIsReported) {
    openPort(2);
    struct Case {
        const char* typed;
        const char* report;
    } cases[] = {
        {"", "(1) DISCONNECTED fm "},
        {"k1a", "(1) DISCONNECTED fm "},
        {"k1abc\r\n", "(1) DISCONNECTED fm K1ABC"},
        {"k1abc\r\nsec", "(1) DISCONNECTED fm K1ABC"},
    };
    for (const Case& k : cases) {
        drain();
        events.clear();
        Caller c;
        ASSERT_TRUE(c.connect(tcp));
        c.receiveUntil("Callsign : ");
        c.send(k.typed);
        c.receiveFor(100);
        c.hangUp();
        ASSERT_GE(waitForText(k.report), 0) << k.typed;
        EXPECT_EQ(std::vector<std::string>{k.report}, commandTexts()) << k.typed;
    }
}

TEST_F(TelnetPort, LoginThatNeverEndsIsEndedAfterTheLimit) {
    openPort(4); // two logins under way at once
    state()->loginTimeoutMs = 300;
    Caller silent, typing;
    ASSERT_TRUE(silent.connect(tcp));
    ASSERT_TRUE(typing.connect(tcp));
    typing.receiveUntil("Callsign : ");
    typing.send("k1abc\r\n"); // stays at the password prompt
    // Each is told why in one line, then closed.
    const std::string timedOut = "\r\nLogin time is up. Disconnecting...\r\n";
    EXPECT_EQ("N0CALL BBS - TELNET Access\r\n\r\nCallsign : " + timedOut, silent.receiveUntil(timedOut));
    EXPECT_EQ("k1abc\r\nPassword : " + timedOut, typing.receiveUntil(timedOut));
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_TRUE(typing.closedByPeer());
    ASSERT_GE(waitForText("(1) DISCONNECTED fm "), 0);
    ASSERT_GE(waitForText("(2) DISCONNECTED fm K1ABC"), 0);
    // A logged-in caller is not bound by it.
    Caller in;
    state()->loginTimeoutMs = 5 * 60 * 1000;
    ASSERT_TRUE(logIn(in, "w2def", 1));
    state()->loginTimeoutMs = 300;
    // A caller who comes later and does not log in is ended by the limit: the worker has looked
    // at the logged-in caller's channel after the limit was over for it too.
    Caller late;
    ASSERT_TRUE(late.connect(tcp));
    EXPECT_EQ("N0CALL BBS - TELNET Access\r\n\r\nCallsign : " + timedOut, late.receiveUntil(timedOut));
    EXPECT_TRUE(late.closedByPeer());
    in.send("still here\r");
    EXPECT_EQ("still here\r\n", in.receiveUntil("\r\n"));
}

// A login's time counts from the moment its caller was taken in, whatever he types meanwhile,
// and the worker wakes for it by itself: moved a minute back, less 300 ms, with nothing sent to
// the caller lately, the login is ended without anything else waking the worker.
TEST_F(TelnetPort, TheLoginLimitCountsFromTheConnect) {
    openPort(2);
    state()->loginTimeoutMs = 60 * 1000;
    const int64_t before = ipgate::steadyMs();
    Caller c;
    ASSERT_TRUE(c.connect(tcp));
    ASSERT_TRUE(c.sees("Callsign : "));
    const int64_t greeted = ipgate::steadyMs();
    c.send("k1");
    ASSERT_TRUE(c.sees("k1"));
    {
        std::lock_guard<std::mutex> g(state()->channelLock);
        ipgate::TelnetChannel& ch = state()->channels[1];
        EXPECT_LE(before, ch.loginSince);
        EXPECT_LE(ch.loginSince, greeted) << "taken in when greeted, not at a later keystroke";
        ch.loginSince -= 60 * 1000 - 300;
        ch.lastSentAt -= 10 * 1000; // no send-buffer look due either
    }
    plat::wakerSignal(state()->waker); // the worker's next wait takes the new deadline
    const std::string timedOut = "\r\nLogin time is up. Disconnecting...\r\n";
    EXPECT_EQ(timedOut, c.receiveUntil(timedOut, 10000));
    EXPECT_TRUE(c.closedByPeer());
}

// The send-buffer size of a channel that sends nothing is asked in the worker's sweep, which
// wakes the worker by itself: with a sweep every 100 ms an idle caller's size is asked again and
// again, far more often than the two looks that follow the channel's last send.
TEST_F(TelnetPort, TheSendBufferSweepWakesAnIdleWorker) {
    openPort(2);
    Caller in;
    ASSERT_TRUE(logIn(in, "k1abc", 1));
    state()->sendBufferSweepMs = 100;
    plat::wakerSignal(state()->waker); // the worker takes the new interval at its next pass
    const long before = plat::nativeCallsMade(plat::CountedCall::GetSendBufferSize);
    bool swept = false;
    for (int waited = 0; waited < 10000 && !swept; waited += 20) {
        swept = plat::nativeCallsMade(plat::CountedCall::GetSendBufferSize) >= before + 10;
        if (!swept) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(swept) << plat::nativeCallsMade(plat::CountedCall::GetSendBufferSize) - before << " asks";
}

// A channel whose end the host has not been told of yet is given to no newcomer: the thread that
// ended it may be between clearing the record and queuing its "DISCONNECTED" while the worker
// takes callers in, and the host must not hear of the next caller's login first.
TEST_F(TelnetPort, AChannelWhoseEndIsNotReportedYetIsTakenByNobody) {
    openPort(4); // two logins under way at once
    {
        std::lock_guard<std::mutex> g(state()->channelLock);
        state()->channels[1].endUnreported = 1;
    }
    Caller first, second;
    ASSERT_TRUE(first.connect(tcp));
    ASSERT_TRUE(first.sees("Callsign : "));
    EXPECT_EQ(ipgate::Free, channel(1).state);
    EXPECT_EQ(ipgate::AwaitCallsign, channel(2).state);
    {
        std::lock_guard<std::mutex> g(state()->channelLock);
        state()->channels[1].endUnreported = 0; // the end is queued
    }
    ASSERT_TRUE(second.connect(tcp));
    ASSERT_TRUE(second.sees("Callsign : "));
    EXPECT_EQ(ipgate::AwaitCallsign, channel(1).state);
}

TEST_F(TelnetPort, LongLinesWithoutLineEnd) {
    openPort(2);
    for (size_t length : {255u, 256u, 257u, 10000u}) {
        drain();
        events.clear();
        Caller c;
        ASSERT_TRUE(logIn(c, "k1abc", 1));
        std::string in(length, 'q');
        c.send(in);
        EXPECT_EQ(in, c.receiveBytes(length)) << length;
        c.send("\r");
        c.receiveUntil("\r\n");
        ASSERT_GE(waitForEvent([](const Event& e) { return e.kind == KIV_KIND_DATA && e.data.back() == '\r'; }), 0);
        size_t total = 0;
        auto lines = dataEvents(1);
        for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(256u, lines[i].data.size()) << length;
        for (auto& l : lines) total += l.data.size();
        EXPECT_EQ(length + 1, total) << length;
        EXPECT_EQ(length / 256 + 1, lines.size()) << length;
        c.hangUp();
        ASSERT_GE(waitForText("(1) DISCONNECTED fm K1ABC"), 0);
    }
}

TEST_F(TelnetPort, CallsignsOf99To300Characters) {
    openPort(2);
    state()->loginTimeoutMs = 1500;
    logins.answers[std::string(99, 'C') + "^password"] = 2;
    for (size_t length : {99u, 100u, 300u}) {
        drain();
        events.clear();
        host.clearEvents();
        Caller c;
        ASSERT_TRUE(c.connect(tcp));
        c.receiveUntil("Callsign : ");
        c.send(std::string(length, 'c') + "\r\n");
        if (length < 255) {
            std::string reply = c.receiveUntil("Callsign : ");
            EXPECT_NE(std::string::npos, reply.find("Invalid callsign \"" + std::string(99, 'C') + "\" !")) << length;
            EXPECT_EQ(std::vector<std::string>{std::string(99, 'C') + "^password"}, host.requests()) << length;
            c.hangUp();
            ASSERT_GE(waitForText("(1) DISCONNECTED fm " + std::string(99, 'C')), 0);
        } else {
            // A full login line ignores the rest: the host is never asked, the limit ends it.
            EXPECT_TRUE(c.closedByPeer(4000)) << length;
            EXPECT_TRUE(host.requests().empty());
            ASSERT_GE(waitForText("(1) DISCONNECTED fm "), 0);
        }
    }
}

TEST_F(TelnetPort, DisconnectCommandEndsTheChannel) {
    openPort(3);
    Caller c;
    ASSERT_TRUE(logIn(c, "k1abc", 1));
    drain();
    events.clear();
    EXPECT_EQ(1, command(1, "D"));
    EXPECT_TRUE(c.closedByPeer());
    EXPECT_EQ(ipgate::Free, channel(1).state);
    EXPECT_EQ(1, command(3, "d anything"));
    EXPECT_EQ(0, command(0, "D"));
    EXPECT_EQ(0, command(4, "D"));
    EXPECT_EQ((std::vector<std::string>{"(1) DISCONNECTED fm K1ABC", "(3) DISCONNECTED fm "}), commandTexts());
    // A write to the freed channel is taken and dropped.
    EXPECT_EQ(1, write(1, "lost\r"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    drain();
    EXPECT_EQ(2u, events.size());
}

TEST_F(TelnetPort, DisconnectDuringTheLoginRequest) {
    openPort(2);
    std::atomic<bool> asked{false}, release{false};
    host.answer = [&](const char*) -> std::intptr_t {
        asked = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
    };
    Caller c;
    ASSERT_TRUE(c.connect(tcp));
    c.receiveUntil("Callsign : ");
    c.send("k1abc\r\nsecret\r\n");
    while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(1, command(1, "D"));
    release = true;
    EXPECT_TRUE(c.closedByPeer());
    // The answer came for a connection that is gone: nothing is sent and nothing admitted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(std::vector<std::string>{"(1) DISCONNECTED fm "}, commandTexts());
    EXPECT_EQ(ipgate::Free, channel(1).state);
}

TEST_F(TelnetPort, ConnectCommandByNameAndWithoutBlank) {
    openPort(3);
    LoopbackStation station;
    EXPECT_EQ(1, command(1, "Cw1xyz localhost " + std::to_string(station.port())));
    Caller peer;
    ASSERT_TRUE(station.accept(peer));
    ASSERT_GE(waitForText("(1) CONNECTED to W1XYZ"), 0);
}

// A TCP port outside 1..65535 is the command's failure, never its low 16 bits: nothing is
// connected, not even the port those bits name.
TEST_F(TelnetPort, ConnectPortOutside1To65535Fails) {
    openPort(3);
    LoopbackStation station;
    const int64_t p = station.port();
    for (int64_t given :
         {p + 65536, p - 65536 * 2, int64_t{0}, int64_t{-1}, int64_t{65536}, int64_t{80568}, int64_t{99999999999}}) {
        EXPECT_EQ(0, command(1, "C w1xyz 127.0.0.1 " + std::to_string(given))) << given;
        EXPECT_EQ(ipgate::Free, channel(1).state) << given;
    }
    EXPECT_TRUE(commandTexts().empty());
    // The ends of the range are tried: 65535 (nobody listens there) fails as a link.
    int32_t r = command(2, "C w1xyz 127.0.0.1 65535");
    if (r == 1) {
        ASSERT_GE(waitForText("(2) DISCONNECTED fm W1XYZ"), 0);
        EXPECT_EQ("(2) LINK FAILURE with W1XYZ", commandTexts().at(0));
    }
    EXPECT_EQ(1, command(1, "C w1xyz 127.0.0.1 " + std::to_string(p)));
    Caller peer;
    EXPECT_TRUE(station.accept(peer));
    ASSERT_GE(waitForText("(1) CONNECTED to W1XYZ"), 0);
}

TEST_F(TelnetPort, ConnectArgumentsAreReadLikeFormattedInput) {
    struct Case {
        const char* text;
        bool ok;
        const char* call;
        const char* host;
        int32_t port;
    } cases[] = {
        {"w1 h", true, "w1", "h", 23},
        {" \tw1\r\nh\v\f2323", true, "w1", "h", 2323},
        {"w1 h +99", true, "w1", "h", 99},
        {"w1 h -5", true, "w1", "h", -5},
        {"w1 h x", true, "w1", "h", 23},
        {"w1 h 12ab", true, "w1", "h", 12},
        {"w1 h 99999999999", true, "w1", "h", 0x7FFFFFFF},
        {"w1", false, "", "", 0},
        {"", false, "", "", 0},
    };
    for (const Case& k : cases) {
        ipgate::ConnectArguments a;
        ASSERT_EQ(k.ok, ipgate::parseConnectArguments(k.text, &a)) << k.text;
        if (!k.ok) continue;
        EXPECT_STREQ(k.call, a.callsign) << k.text;
        EXPECT_STREQ(k.host, a.host) << k.text;
        EXPECT_EQ(k.port, a.tcpPort) << k.text;
    }
}

TEST_F(TelnetPort, CallsignOfAConnectCommandIsCutTo99) {
    openPort(2);
    LoopbackStation station;
    std::string call(200, 'w');
    EXPECT_EQ(1, command(1, "C " + call + " 127.0.0.1 " + std::to_string(station.port())));
    Caller peer;
    ASSERT_TRUE(station.accept(peer));
    ASSERT_GE(waitForText("(1) CONNECTED to " + std::string(99, 'W')), 0);
}

// A caller that stops reading must not hold the host's thread or the worker for good; the log
// says why the channel ended.
TEST_F(TelnetPort, SendThatCannotFinishEndsTheChannel) {
    useSettings("log = ipgate.log\n");
    openPort(2);
    state()->sendTimeoutMs = 300;
    Caller stuck, other;
    ASSERT_TRUE(stuck.connect(tcp, testsupport::ReceiveBuffer{4096}));
    stuck.receiveUntil("Callsign : ");
    stuck.send("k1abc\r\nsecret\r\n");
    ASSERT_GE(waitForText("(1) CONNECTED to K1ABC"), 0);
    ASSERT_TRUE(logIn(other, "w2def", 2));
    {
        std::lock_guard<std::mutex> g(state()->channelLock);
        plat::setSendBufferSize(state()->channels[1].socket, 4096);
    }
    std::string block(256, 'y');
    int writes = 0;
    while (waitForText("(1) DISCONNECTED fm K1ABC", 0) < 0 && writes < 100000) {
        write(1, block);
        ++writes;
    }
    EXPECT_LT(writes, 100000);
    EXPECT_EQ(ipgate::Free, channel(1).state);
    other.send("alive\r");
    EXPECT_EQ("alive\r\n", other.receiveUntil("\r\n"));
    // Whichever came first: the queue's bound, or nothing taken for the send limit.
    const std::string log = fileBesideDriver("ipgate.log");
    const bool said =
        log.find("port 7: channel 1 (127.0.0.1) ended: more output waits than its queue holds\n") !=
            std::string::npos ||
        log.find("port 7: channel 1 (127.0.0.1) ended: its caller took nothing of its output for 0.3 s\n") !=
            std::string::npos;
    EXPECT_TRUE(said) << log;
    EXPECT_EQ(std::string::npos, log.find("yyyy")) << "never the data";
}

TEST_F(TelnetPort, CloseEndsEveryConnectionWithoutEvents) {
    openPort(3);
    LoopbackStation station;
    Caller a, b;
    ASSERT_TRUE(logIn(a, "k1abc", 1));
    ASSERT_TRUE(b.connect(tcp));
    b.receiveUntil("Callsign : ");
    EXPECT_EQ(1, command(3, "C w1xyz 127.0.0.1 " + std::to_string(station.port())));
    Caller peer;
    ASSERT_TRUE(station.accept(peer));
    drain();
    events.clear();
    closePort();
    EXPECT_TRUE(a.closedByPeer());
    EXPECT_TRUE(b.closedByPeer());
    EXPECT_EQ("", peer.receiveFor(5000)) << "the link ends with nothing sent";
    EXPECT_TRUE(peer.closed());
}

} // namespace
