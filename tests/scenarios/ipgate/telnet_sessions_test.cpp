// Telnet sessions from the login to the end of the channel, natively and under Wine: the
// greeting and the echo, the host's say in the login, a telnet client's negotiation and the
// telnet_options setting, full and crowded ports, the host's outgoing links, a close while the
// host is asked, and idle callers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/scenarios/ipgate/steady_send_buffer.h"
#include "tests/scenarios/ipgate/worker_calls.h"
#include "tests/support/driver_host.h"
#include "tests/support/loopback_caller.h"
#include "tests/support/port_config.h"
#include "tests/support/telnet_words.h"

using testsupport::HostEvent;
using testsupport::kBusy;
using testsupport::LoopbackCaller;
using testsupport::LoopbackStation;

namespace {

const std::string kGreeting = "N0CALL BBS - TELNET Access\r\n\r\nCallsign : ";

// For the checks that something does not happen in real time: these cases run under Wine as
// well, where the driver's clock is the system's, and the worker sleeps in a real wait that a
// moved clock would not end. Every other wait here is on the event it expects.
void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class TelnetSessions : public ::testing::Test {
protected:
    static constexpr int32_t kPort = 7;

    TelnetSessions() {
        host.answer = [this](const char* text) { return answerFor(text); };
    }
    void TearDown() override {
        if (open_) host.close(kPort);
    }

    void openPort(int32_t channels) {
        ASSERT_TRUE(host.loaded());
        tcp = testsupport::freeTcpPort();
        ASSERT_EQ(1, host.open(kPort, testsupport::telnetConfig(tcp, channels)));
        open_ = true;
    }

    // The host's answers by request text. Callsigns it does not know are asked for a password,
    // and the password "secret" admits.
    std::intptr_t answerFor(const char* text) {
        auto it = answers.find(text);
        if (it != answers.end()) return it->second;
        std::string t = text;
        std::string tail = t.substr(t.find('^') + 1);
        return tail == "password" || tail == "secret" ? 1 : 6;
    }
    std::vector<HostEvent> eventsOf(int32_t kind, int32_t channel) {
        std::vector<HostEvent> out;
        for (const HostEvent& e : host.events())
            if (e.kind == kind && e.channel == channel) out.push_back(e);
        return out;
    }
    int32_t write(int32_t channel, const std::string& bytes, int32_t tag = 0) {
        return host.write(kPort, KIV_KIND_DATA, channel, bytes.data(), static_cast<int32_t>(bytes.size()), &tag);
    }
    int32_t command(int32_t channel, const std::string& text) { return host.command(kPort, channel, text); }

    // Connects; true once the callsign prompt has come.
    bool reachPrompt(LoopbackCaller& c, uint32_t from = 0) { return c.connect(tcp, from) && c.sees("Callsign : "); }
    // Connects and logs in as `call` (upper case) with "secret"; true when admitted on `channel`.
    bool logIn(LoopbackCaller& c, const std::string& call, int32_t channel, uint32_t from = 0) {
        if (!reachPrompt(c, from)) return false;
        c.send(call + "\r\nsecret\r\n");
        return host.waitForText("(" + std::to_string(channel) + ") CONNECTED to " + call) && c.sees("******\r\n");
    }

    testsupport::DriverHost host{"ipgate.dll", "ipgate.ini", ""}; // a folder of its own, for its log
    std::map<std::string, std::intptr_t> answers; // set before callers arrive
    uint16_t tcp = 0;
    bool open_ = false; // a test that closes the port itself clears it
};

TEST_F(TelnetSessions, CallerIsGreetedLogsInWithEchoAndExchangesLines) {
    openPort(4);
    LoopbackCaller c;
    ASSERT_TRUE(c.connect(tcp));
    EXPECT_EQ(kGreeting, c.receiveUntil("Callsign : "));
    c.send("k1abc\r\n");
    EXPECT_EQ("k1abc\r\nPassword : ", c.receiveUntil("Password : "));
    c.send("secret\r\n");
    EXPECT_EQ("******\r\n", c.receiveUntil("\r\n"));
    ASSERT_TRUE(host.waitForText("(1) CONNECTED to K1ABC"));
    EXPECT_EQ((std::vector<std::string>{"K1ABC^password", "K1ABC^secret"}), host.requests());

    c.send("hello\r\n");
    EXPECT_EQ("hello\r\n", c.receiveUntil("\r\n"));
    ASSERT_TRUE(host.waitUntil([&] { return !eventsOf(KIV_KIND_DATA, 1).empty(); }));
    EXPECT_EQ("hello\r", eventsOf(KIV_KIND_DATA, 1).at(0).data);

    // The host's lines reach the caller with CR LF; its line feeds are dropped.
    struct Case {
        const char *written, *arrives;
    } cases[] = {{"line one\rline\ntwo\r", "line one\r\nlinetwo\r\n"}, {"hello\rworld\n\r", "hello\r\nworld\r\n"}};
    for (const Case& k : cases) {
        EXPECT_EQ(1, write(1, k.written, 77)) << k.written;
        EXPECT_EQ(k.arrives, c.receiveUntil(k.arrives)) << k.written;
    }

    c.hangUp();
    ASSERT_TRUE(host.waitForText("(1) DISCONNECTED fm K1ABC"));
    // A freed channel takes the next caller, from the first channel on.
    LoopbackCaller again;
    ASSERT_TRUE(logIn(again, "W2DEF", 1));
}

// Under Wine both send-buffer sizes read 16384, so the pending count stays 0; natively the
// system tunes them as it goes, and the test holds the channel's size still first.
TEST_F(TelnetSessions, StatusReportsCarryTheStateAndTheHostsTag) {
    openPort(2);
    LoopbackCaller c;
    ASSERT_TRUE(logIn(c, "K1ABC", 1));
    // Channel 1's reports from its connection on (natively the login has some of its own).
    auto reportsSinceLogin = [&] {
        std::vector<HostEvent> out;
        bool in = false;
        for (const HostEvent& e : host.events()) {
            if (e.kind == KIV_KIND_COMMAND && e.data == "(1) CONNECTED to K1ABC") in = true;
            if (in && e.kind == KIV_KIND_STATUS && e.channel == 1) out.push_back(e);
        }
        return out;
    };
    // The next pass reports the channel connected.
    ASSERT_TRUE(host.waitUntil([&] { return !reportsSinceLogin().empty(); }));
    KivChannelStatus s = reportsSinceLogin()[0].status();
    EXPECT_EQ(1, s.stateCode);
    EXPECT_EQ(500, s.freeBuffers);
    EXPECT_EQ(0, s.hostTag);
    EXPECT_EQ(0, s.reserved1);
    EXPECT_EQ(0, s.reserved2);

    // Nothing more is reported while nothing changes.
    ASSERT_TRUE(holdSendBufferSteady(kPort, 1));
    const size_t settled = reportsSinceLogin().size();
    pause(2200);
    std::vector<HostEvent> statuses = reportsSinceLogin();
    ASSERT_EQ(settled, statuses.size());
    EXPECT_EQ(0, statuses.back().status().pendingFrames);
    if (testsupport::kUnderWine) { // where the sizes never move, the connection is reported once
        EXPECT_EQ(1u, eventsOf(KIV_KIND_STATUS, 1).size());
    }

    // A write is reported with its tag.
    EXPECT_EQ(1, write(1, "x\r", 77));
    EXPECT_EQ("x\r\n", c.receiveUntil("\r\n"));
    ASSERT_TRUE(host.waitUntil([&] { return reportsSinceLogin().size() == settled + 1; }));
    s = reportsSinceLogin()[settled].status();
    EXPECT_EQ(0, s.pendingFrames);
    EXPECT_EQ(77, s.hostTag);

    // Every report after a write carries the tag of the latest.
    const size_t from = reportsSinceLogin().size();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(1, write(1, "y\r", 78));
    EXPECT_EQ(60u, c.receiveBytes(60).size());
    ASSERT_TRUE(host.waitUntil([&] { return reportsSinceLogin().size() > from; }));
    pause(1200);
    statuses = reportsSinceLogin();
    for (size_t i = from; i < statuses.size(); ++i) EXPECT_EQ(78, statuses[i].status().hostTag) << i;

    c.hangUp();
    ASSERT_TRUE(host.waitForText("(1) DISCONNECTED fm K1ABC"));
    // The cleared channel reports nothing more.
    const size_t reports = reportsSinceLogin().size();
    pause(1500);
    EXPECT_EQ(reports, reportsSinceLogin().size());
}

// Callers logged in who do nothing cost the worker nothing: once what follows their logins has
// settled, no wait of the worker ends and no send-buffer size is asked, second after second;
// a line typed then is echoed and reaches the host, and a host write reaches its caller.
TEST_F(TelnetSessions, IdleCallersCostTheWorkerNothing) {
    if (workerCallsSoFar().waits < 0) GTEST_SKIP() << "the worker's calls are counted natively only";
    openPort(4);
    LoopbackCaller a, b;
    ASSERT_TRUE(logIn(a, "K1ABC", 1));
    ASSERT_TRUE(logIn(b, "W2DEF", 2));
    // The channels looked at their send-buffer sizes for a few seconds after their last echo.
    bool quiet = false;
    for (int tries = 0; tries < 10 && !quiet; ++tries) {
        const WorkerCalls before = workerCallsSoFar();
        pause(1500);
        quiet = workerCallsSoFar() == before;
    }
    ASSERT_TRUE(quiet) << "the worker kept waking with nothing to do";
    const WorkerCalls before = workerCallsSoFar();
    pause(3000);
    const WorkerCalls after = workerCallsSoFar();
    EXPECT_EQ(before.waits, after.waits);
    EXPECT_EQ(before.sendBufferQueries, after.sendBufferQueries);

    a.send("still here\r");
    EXPECT_TRUE(a.sees("still here\r\n"));
    EXPECT_TRUE(host.waitUntil([&] { return !eventsOf(KIV_KIND_DATA, 1).empty(); }));
    EXPECT_EQ(1, write(2, "for you\r"));
    EXPECT_TRUE(b.sees("for you\r\n"));
    // The write woke the worker; woken, it goes back to its wait rather than finding the waker
    // ringing pass after pass: in this window at most the pass of that wake, a look at each
    // channel's send-buffer size (a second apart while it sends) and the minute's sweep.
    const WorkerCalls woken = workerCallsSoFar();
    pause(300);
    EXPECT_LE(workerCallsSoFar().waits - woken.waits, 4) << "the worker does not come to rest";
}

// Callsign answers: 2 a bad callsign (four more tries), 3 ask for the password, 4 and 7 refuse;
// password answers 3 and 5 admit read-only.
TEST_F(TelnetSessions, HostDecidesTheLogin) {
    answers["BAD^password"] = 2;
    answers["RO3^password"] = 3;
    answers["RO3^pw"] = 3;
    answers["RO5^password"] = 3;
    answers["RO5^pw"] = 5;
    answers["NO4^password"] = 4;
    answers["NO7^password"] = 7;
    openPort(2);
    {
        LoopbackCaller c;
        ASSERT_TRUE(reachPrompt(c));
        for (int i = 0; i < 4; ++i) {
            c.send("bad\r\n");
            EXPECT_EQ("bad\r\nInvalid callsign \"BAD\" !\r\n\r\nCallsign : ", c.receiveUntil("Callsign : "));
        }
        c.send("bad\r\n");
        EXPECT_EQ("bad\r\n", c.receiveUntil("\r\n"));
        EXPECT_TRUE(c.closedByPeer());
    }
    for (const std::string call : {"RO5", "RO3"}) {
        SCOPED_TRACE(call);
        LoopbackCaller c;
        ASSERT_TRUE(reachPrompt(c));
        c.send(call + "\r\npw\r\n");
        EXPECT_EQ(call + "\r\nPassword : **\r\n\r\nUnregistered callsign. Read-only access\r\n\r\n",
                  c.receiveUntil("access\r\n\r\n"));
        ASSERT_TRUE(host.waitForText("(1) READONLY to " + call));
        c.hangUp();
        ASSERT_TRUE(host.waitForText("(1) DISCONNECTED fm " + call));
    }
    for (const std::string call : {"NO4", "NO7"}) {
        SCOPED_TRACE(call);
        LoopbackCaller c;
        ASSERT_TRUE(reachPrompt(c));
        c.send(call + "\r\n");
        EXPECT_TRUE(c.closedByPeer());
    }
    // Refusals and exhausted tries tell the host nothing; the read-only callers' leaving does.
    pause(100);
    EXPECT_EQ((std::vector<std::string>{"(1) READONLY to RO5", "(1) DISCONNECTED fm RO5", "(1) READONLY to RO3",
                                        "(1) DISCONNECTED fm RO3"}),
              host.commandTexts());
}

// A client that negotiates is answered: the driver offers ECHO and SGA and refuses the rest.
// Until the login ends, telnet commands and bytes that no callsign holds are left out; after it
// the caller's telnet commands are still taken out and IAC IAC is one byte 255 of data, both ways.
TEST_F(TelnetSessions, TelnetNegotiationAndBadBytesDuringTheLogin) {
    const std::string offer = "\xff\xfb\x01\xff\xfb\x03";
    struct Case {
        const char* name;
        std::string negotiation, replies, callsign, password;
    } cases[] = {
        {"a telnet client's offers",
         "\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f\xff\xfb\x20\xff\xfb\x21\xff\xfb\x22\xff\xfb\x27\xff\xfd\x05",
         offer + "\xff\xfe\x18\xff\xfe\x1f\xff\xfe\x20\xff\xfe\x21\xff\xfe\x22\xff\xfe\x27\xff\xfc\x05",
         std::string("k1abc\r\0", 7), std::string("secret\r\0", 8)},
        {"a subnegotiation and bad bytes in the callsign",
         std::string("\xff\xfb\x22\xff\xfd\x27\xff\xfa\x18\x01\xff\xf0", 12), offer + "\xff\xfe\x22\xff\xfc\x27",
         std::string("k1\0a\x80\xfe\tbc\r\0", 11), "secret\r\n"},
    };
    openPort(2);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        host.clearEvents();
        LoopbackCaller c;
        ASSERT_TRUE(c.connect(tcp));
        c.send(k.negotiation);
        EXPECT_EQ(kGreeting + k.replies, c.receiveBytes(kGreeting.size() + k.replies.size()));
        c.send(k.callsign);
        c.send(k.password);
        ASSERT_TRUE(host.waitForText("(1) CONNECTED to K1ABC"));
        EXPECT_EQ((std::vector<std::string>{"K1ABC^password", "K1ABC^secret"}), host.requests());
        c.receiveUntil("******\r\n");
        c.send("\xff\xfb\x01\x80\xff\xff\r");
        EXPECT_EQ("\xff\xfe\x01\x80\xff\xff\r\n", c.receiveUntil("\r\n"));
        ASSERT_TRUE(host.waitUntil([&] { return !eventsOf(KIV_KIND_DATA, 1).empty(); }));
        EXPECT_EQ("\x80\xff\r", eventsOf(KIV_KIND_DATA, 1).at(0).data);
        // The host's byte 255 reaches such a client as IAC IAC, which it reads as one byte of data.
        EXPECT_EQ(1, write(1, "a\xff\r"));
        EXPECT_EQ("a\xff\xff\r\n", c.receiveUntil("\r\n"));
        c.hangUp();
        ASSERT_TRUE(host.waitForText("(1) DISCONNECTED fm K1ABC"));
    }
}

// ipgate.ini's telnet_options: how a client that negotiates is met, from the greeting to its
// first line.
TEST(TelnetOptionsSetting, EachSettingMeetsANegotiatingClientAsItSays) {
    const std::string offer = "\xff\xfb\x01\xff\xfb\x03", refuseNaws = "\xff\xfe\x1f";
    const std::string line = "hi\xff\xfd\x18\r";
    struct Case {
        const char* settings;
        std::string afterGreeting, replies, data;
    } cases[] = {
        {"", "", offer + refuseNaws, "hi\r"},
        {"telnet_options = answer\n", "", offer + refuseNaws, "hi\r"},
        {"telnet_options = Offer\n", offer, refuseNaws, "hi\r"},
        {"telnet_options = off\n", "", "", line},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.settings);
        std::unique_ptr<testsupport::DriverHost> host(
            *k.settings ? new testsupport::DriverHost("ipgate.dll", "ipgate.ini", k.settings)
                        : new testsupport::DriverHost("ipgate.dll"));
        ASSERT_TRUE(host->loaded());
        host->answer = [](const char*) -> std::intptr_t { return 1; };
        const uint16_t tcp = testsupport::freeTcpPort();
        ASSERT_EQ(1, host->open(7, testsupport::telnetConfig(tcp, 1)));
        EXPECT_TRUE(host->takeMessageBoxes().empty());
        LoopbackCaller c;
        ASSERT_TRUE(c.connect(tcp));
        EXPECT_EQ(kGreeting + k.afterGreeting, c.receiveBytes(kGreeting.size() + k.afterGreeting.size()));
        c.send("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x1f"
               "k1\r\n");
        EXPECT_EQ(k.replies + "k1\r\nPassword : ", c.receiveUntil("Password : "));
        c.send("pw\r\n");
        ASSERT_TRUE(host->waitForText("(1) CONNECTED to K1"));
        c.receiveUntil("**\r\n");
        c.send(line);
        ASSERT_TRUE(host->waitUntil([&] {
            for (const HostEvent& e : host->events())
                if (e.kind == KIV_KIND_DATA) return true;
            return false;
        }));
        for (const HostEvent& e : host->events())
            if (e.kind == KIV_KIND_DATA) {
                EXPECT_EQ(k.data, e.data);
            }
        EXPECT_EQ(1, host->close(7));
    }
}

TEST_F(TelnetSessions, BusyPortTurnsCallersAwayAndKeepsItsChannels) {
    openPort(1);
    LoopbackCaller in;
    ASSERT_TRUE(logIn(in, "K1ABC", 1));
    host.clearEvents();
    LoopbackCaller late;
    ASSERT_TRUE(late.connect(tcp));
    EXPECT_EQ(kBusy, late.receiveUntil(kBusy));
    EXPECT_TRUE(late.closedByPeer());
    in.send("ok\r");
    EXPECT_EQ("ok\r\n", in.receiveUntil("\r\n"));
    ASSERT_TRUE(host.waitUntil([&] { return !eventsOf(KIV_KIND_DATA, 1).empty(); }));
    EXPECT_TRUE(host.commandTexts().empty());
}

// Half the channels take logins at once; the other callers, arriving while those logins are
// young, are turned away.
TEST_F(TelnetSessions, TwoHundredCallersAtOnceOnEightChannels) {
    openPort(8);
    std::vector<std::unique_ptr<LoopbackCaller>> callers(200);
    std::vector<std::thread> threads;
    std::vector<std::string> first(200);
    for (int i = 0; i < 200; ++i) {
        threads.emplace_back([&, i] {
            callers[i].reset(new LoopbackCaller);
            if (!callers[i]->connect(tcp, testsupport::loopbackAddress(i))) return; // each its own address
            // As a telnet client does, negotiate at once; the login skips it.
            callers[i]->send("\xff\xfd\x03");
            first[i] = callers[i]->receiveUntil("\r", 30000);
            if (first[i] == kBusy) first[i] += callers[i]->closedByPeer(30000) ? "closed" : "open";
        });
    }
    for (auto& t : threads) t.join();
    int greeted = 0, refused = 0;
    for (const std::string& f : first) {
        if (f == kBusy + "closed") ++refused;
        if (f.rfind("N0CALL BBS", 0) == 0) ++greeted;
    }
    EXPECT_EQ(4, greeted);
    EXPECT_EQ(196, refused);
    EXPECT_TRUE(host.commandTexts().empty());
    // The four greeted callers log in, on channels 1 to 4.
    int loggedIn = 0;
    for (int i = 0; i < 200; ++i) {
        if (first[i].rfind("N0CALL BBS", 0) != 0) continue;
        callers[i]->receiveUntil("Callsign : ");
        callers[i]->send("c" + std::to_string(i) + "\r\nsecret\r\n");
        if (callers[i]->sees("******\r\n")) ++loggedIn;
    }
    EXPECT_EQ(4, loggedIn);
    for (int32_t ch = 1; ch <= 4; ++ch)
        EXPECT_TRUE(host.waitUntil([&] {
            for (const std::string& t : host.commandTexts(ch))
                if (t.find("CONNECTED") != std::string::npos) return true;
            return false;
        })) << ch;
}

// Channels above 63 are served like the others.
TEST_F(TelnetSessions, TwoHundredFiftyLoggedInCallersAreAllServed) {
    openPort(250);
    std::vector<std::unique_ptr<LoopbackCaller>> callers;
    for (int i = 0; i < 250; ++i) {
        callers.emplace_back(new LoopbackCaller);
        ASSERT_TRUE(reachPrompt(*callers.back(), testsupport::loopbackAddress(i))) << i;
        callers.back()->send("c" + std::to_string(i + 1) + "\r\nsecret\r\n");
    }
    for (auto& c : callers) c->receiveUntil("******\r\n");
    for (int i = 0; i < 250; ++i) callers[static_cast<size_t>(i)]->send("x" + std::to_string(i + 1) + "\r");
    int echoed = 0;
    for (int i = 0; i < 250; ++i) {
        std::string want = "x" + std::to_string(i + 1) + "\r\n";
        if (callers[static_cast<size_t>(i)]->receiveUntil(want) == want) ++echoed;
    }
    EXPECT_EQ(250, echoed);
    std::set<int32_t> lines;
    EXPECT_TRUE(host.waitUntil(
        [&] {
            for (const HostEvent& e : host.events())
                if (e.kind == KIV_KIND_DATA) lines.insert(e.channel);
            return lines.size() == 250;
        },
        15000))
        << lines.size() << " channels sent a line";
    EXPECT_EQ(1u, lines.count(250));
}

// The host's C command links a channel to a station, byte for byte both ways, until the
// station hangs up or the host ends it with D.
TEST_F(TelnetSessions, ConnectCommandOpensATransparentLink) {
    openPort(3);
    LoopbackStation station;
    for (bool hostEnds : {false, true}) {
        SCOPED_TRACE(hostEnds ? "the host sends D" : "the station hangs up");
        host.clearEvents();
        EXPECT_EQ(1, command(2, "c w1xyz 127.0.0.1 " + std::to_string(station.port())));
        LoopbackCaller peer;
        ASSERT_TRUE(station.accept(peer));
        ASSERT_TRUE(host.waitForText("(2) CONNECTED to W1XYZ"));
        EXPECT_EQ(1, write(2, "a\rb\nc\r\n"));
        EXPECT_EQ("a\rb\nc\r\n", peer.receiveBytes(7));
        peer.send("x\r\n\b");
        ASSERT_TRUE(host.waitUntil([&] { return !eventsOf(KIV_KIND_DATA, 2).empty(); }));
        EXPECT_EQ("x\r\n\b", eventsOf(KIV_KIND_DATA, 2).at(0).data);
        for (const char* again : {"C again 127.0.0.1", "C"}) {
            host.clearEvents();
            EXPECT_EQ(1, command(2, again)) << again;
            EXPECT_TRUE(host.waitForText("CHANNEL ALREADY CONNECTED")) << again;
        }
        if (hostEnds) {
            EXPECT_EQ(1, command(2, "D"));
            EXPECT_TRUE(peer.closedByPeer());
        } else {
            peer.hangUp();
        }
        ASSERT_TRUE(host.waitForText("(2) DISCONNECTED fm W1XYZ"));
    }
}

TEST_F(TelnetSessions, LinkToAPortNobodyListensOnFails) {
    openPort(3);
    uint16_t nobody = testsupport::freeTcpPort();
    EXPECT_EQ(1, command(3, "C w1xyz 127.0.0.1 " + std::to_string(nobody)));
    ASSERT_TRUE(host.waitForText("(3) DISCONNECTED fm W1XYZ"));
    EXPECT_EQ((std::vector<std::string>{"(3) LINK FAILURE with W1XYZ", "(3) DISCONNECTED fm W1XYZ"}),
              host.commandTexts());
}

TEST_F(TelnetSessions, ConnectCommandsThatAreRefused) {
    openPort(3);
    std::string longHost(250, 'h'); // neither a number nor a name that can be looked up
    struct Case {
        int32_t channel;
        std::string text;
    } cases[] = {
        {1, "C"},
        {1, "C w1xyz"},
        {1, "C   \t "},
        {0, "C w1xyz 127.0.0.1 23"},
        {4, "C w1xyz 127.0.0.1 23"},
        {-1, "C w1xyz 127.0.0.1"},
        {1, "X w1xyz 127.0.0.1"},
        {1, "C w1 " + longHost},
        {1, "C w1xyz 127.0.0.1 80568"}, // not its low 16 bits, 15032
        {1, "C w1xyz 127.0.0.1 65536"},
        {1, "C w1xyz 127.0.0.1 0"},
        {1, "C w1xyz 127.0.0.1 -23"},
    };
    for (const Case& k : cases) EXPECT_EQ(0, command(k.channel, k.text)) << k.text;
    // A host of 300 characters makes the command longer than a write takes.
    std::string tooLong = "C w1xyz " + std::string(300, 'h');
    EXPECT_EQ(0, command(1, tooLong));
    EXPECT_EQ(0, host.stat(kPort, KIV_STAT_COMMAND, 1, &tooLong[0]));
    pause(50);
    EXPECT_TRUE(host.commandTexts().empty());
    // The refused commands left the channels usable.
    LoopbackCaller c;
    ASSERT_TRUE(logIn(c, "K1ABC", 1));
}

// The host's thread is busy when the login request arrives and closes the port before it has
// answered: the close waits for the worker, which waits for the answer, and returns with it.
// Under Wine the request waits for the host's thread, which answers it inside the close; natively
// the request reaches the host on the worker, and the answer comes 100 ms into the close.
TEST_F(TelnetSessions, CloseDuringAPendingLoginRequestReturns) {
    openPort(2);
    std::atomic<bool> closeBegun{false};
    std::atomic<int> answeredAfterClose{0};
    host.answer = [&](const char*) -> std::intptr_t {
        host.waitUntil([&] { return closeBegun.load(); }, 10000);
        pause(100);
        if (closeBegun) ++answeredAfterClose;
        return 1;
    };
    LoopbackCaller c;
    ASSERT_TRUE(reachPrompt(c));
    int32_t closed = 0;
    bool leftToRead = true;
    host.onHostThread([&] {
        c.send("k1abc\r\n");
        pause(500);
        closeBegun = true;
        closed = host.close(kPort);
        HostEvent e;
        leftToRead = host.read(kPort, e);
    });
    open_ = false;
    EXPECT_EQ(1, closed);
    EXPECT_EQ(1, answeredAfterClose.load());
    EXPECT_TRUE(c.closedByPeer());
    EXPECT_FALSE(leftToRead) << "nothing is left of the port";
}

} // namespace
