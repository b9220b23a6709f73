// ipgate.dll under Wine with a real hidden host window that reads events after each
// KIVDRV_NOTIFY and answers KIVDRV_REQUEST.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "tests/win32/ipgate/ipgate_fixture.h"

using namespace ipgatetest;
using testsupport::TcpClient;

namespace {

const std::string kGreeting = "N0CALL BBS - TELNET Access\r\n\r\nCallsign : ";
const std::string kBusy = "Sorry, no more channel available. Disconnecting...\r";

using IpgateDll = PortFixture;

TEST_F(IpgateDll, LoginLinesAndStatusReports) {
    openPort(4);
    TcpClient c;
    ASSERT_TRUE(c.connect(tcp));
    EXPECT_EQ(kGreeting, c.receiveUntil("Callsign : "));
    c.send("k1abc\r\n");
    EXPECT_EQ("k1abc\r\nPassword : ", c.receiveUntil("Password : "));
    c.send("secret\r\n");
    EXPECT_EQ("******\r\n", c.receiveUntil("\r\n"));
    ASSERT_TRUE(waitForText("(1) CONNECTED to K1ABC"));
    EXPECT_EQ((std::vector<std::string>{"K1ABC^password", "K1ABC^secret"}), host->window().requests());

    // Under Wine both send-buffer sizes read 16384, so the pending count stays 0: the next pass
    // reports the connection once, and nothing more while nothing changes.
    ASSERT_TRUE(host->waitUntil([&] { return !eventsOf(KIV_KIND_STATUS, 1).empty(); }));
    host->window().pumpFor(0);
    Sleep(2200);
    auto statuses = eventsOf(KIV_KIND_STATUS, 1);
    ASSERT_EQ(1u, statuses.size());
    KivChannelStatus s = statusOf(statuses[0]);
    EXPECT_EQ(0, s.pendingFrames);
    EXPECT_EQ(1, s.stateCode);
    EXPECT_EQ(500, s.freeBuffers);
    EXPECT_EQ(0, s.hostTag);
    EXPECT_EQ(0, s.reserved1);
    EXPECT_EQ(0, s.reserved2);

    // A write of the host goes out with CR LF and is reported with its tag.
    EXPECT_EQ(1, write(1, "hello\rworld\n\r", 77));
    EXPECT_EQ("hello\r\nworld\r\n", c.receiveUntil("world\r\n"));
    ASSERT_TRUE(host->waitUntil([&] { return eventsOf(KIV_KIND_STATUS, 1).size() == 2; }));
    s = statusOf(eventsOf(KIV_KIND_STATUS, 1)[1]);
    EXPECT_EQ(0, s.pendingFrames);
    EXPECT_EQ(77, s.hostTag);

    c.send("hi there\r\n");
    EXPECT_EQ("hi there\r\n", c.receiveUntil("\r\n"));
    ASSERT_TRUE(host->waitUntil([&] { return !eventsOf(KIV_KIND_DATA, 1).empty(); }));
    EXPECT_EQ("hi there\r", eventsOf(KIV_KIND_DATA, 1)[0].data);

    c.hangUp();
    ASSERT_TRUE(waitForText("(1) DISCONNECTED fm K1ABC"));
    // The cleared channel reports nothing more.
    size_t reports = eventsOf(KIV_KIND_STATUS, 1).size();
    Sleep(1500);
    EXPECT_EQ(reports, eventsOf(KIV_KIND_STATUS, 1).size());
}

TEST_F(IpgateDll, ReadOnlyAndRefusals) {
    answers["RO^password"] = 3;
    answers["RO^pw"] = 3;
    answers["NO^password"] = 7;
    openPort(2);
    {
        TcpClient c;
        ASSERT_TRUE(c.connect(tcp));
        c.receiveUntil("Callsign : ");
        c.send("ro\r\npw\r\n");
        EXPECT_EQ("ro\r\nPassword : **\r\n\r\nUnregistered callsign. Read-only access\r\n\r\n",
                  c.receiveUntil("access\r\n\r\n"));
        ASSERT_TRUE(waitForText("(1) READONLY to RO"));
    }
    TcpClient n;
    ASSERT_TRUE(n.connect(tcp));
    n.receiveUntil("Callsign : ");
    n.send("no\r\n");
    EXPECT_TRUE(n.closedByPeer());
    ASSERT_TRUE(waitForText("(1) DISCONNECTED fm RO"));
    EXPECT_EQ((std::vector<std::string>{"(1) READONLY to RO", "(1) DISCONNECTED fm RO"}), commandTexts());
}

TEST_F(IpgateDll, TelnetNegotiationAndBadBytesDuringTheLogin) {
    openPort(2);
    TcpClient c;
    ASSERT_TRUE(c.connect(tcp));
    c.send(std::string("\xff\xfb\x22\xff\xfd\x27\xff\xfa\x18\x01\xff\xf0", 12));
    c.receiveUntil("Callsign : ");
    c.send(std::string("k1\0a\x80\xfe\tbc\r\0", 11));
    c.send("secret\r\n");
    ASSERT_TRUE(waitForText("(1) CONNECTED to K1ABC"));
    EXPECT_EQ("K1ABC^password", host->window().requests().at(0));
}

TEST_F(IpgateDll, BusyRefusalAndTwoHundredCallersOnEightChannels) {
    openPort(8);
    std::vector<std::string> first(200);
    std::vector<std::unique_ptr<TcpClient>> callers(200);
    std::vector<std::thread> threads;
    for (int i = 0; i < 200; ++i) {
        threads.emplace_back([&, i] {
            callers[i].reset(new TcpClient);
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
    EXPECT_EQ(8, greeted);
    EXPECT_EQ(192, refused);
    EXPECT_TRUE(commandTexts().empty());
    int loggedIn = 0;
    for (int i = 0; i < 200; ++i) {
        if (first[i].rfind("N0CALL BBS", 0) != 0) continue;
        callers[i]->receiveUntil("Callsign : ");
        callers[i]->send("c" + std::to_string(i) + "\r\nsecret\r\n");
        if (callers[i]->receiveUntil("******\r\n").find("******") != std::string::npos) ++loggedIn;
    }
    EXPECT_EQ(8, loggedIn);
}

TEST_F(IpgateDll, TwoHundredFiftyCallersOnOnePortAreAllServed) {
    openPort(250);
    std::vector<std::unique_ptr<TcpClient>> callers;
    for (int i = 0; i < 250; ++i) {
        callers.emplace_back(new TcpClient);
        ASSERT_TRUE(callers.back()->connect(tcp, testsupport::loopbackAddress(i))) << i;
        ASSERT_NE(std::string::npos, callers.back()->receiveUntil("Callsign : ", 8000).find("Callsign : ")) << i;
        callers.back()->send("c" + std::to_string(i + 1) + "\r\nsecret\r\n");
    }
    for (auto& c : callers) c->receiveUntil("******\r\n", 8000);
    for (int i = 0; i < 250; ++i) callers[static_cast<size_t>(i)]->send("x" + std::to_string(i + 1) + "\r");
    int echoed = 0;
    for (int i = 0; i < 250; ++i) {
        std::string want = "x" + std::to_string(i + 1) + "\r\n";
        if (callers[static_cast<size_t>(i)]->receiveUntil(want, 8000) == want) ++echoed;
    }
    EXPECT_EQ(250, echoed);
    ASSERT_TRUE(host->waitUntil(
        [&] {
            std::set<int32_t> seen;
            for (const Event& e : host->window().events())
                if (e.kind == KIV_KIND_DATA) seen.insert(e.channel);
            return seen.size() == 250;
        },
        15000));
}

TEST_F(IpgateDll, OutgoingLinkAndLinkFailure) {
    openPort(3);
    Station station;
    EXPECT_EQ(1, command(2, "c w1xyz 127.0.0.1 " + std::to_string(station.port)));
    SOCKET peer = station.accept();
    ASSERT_NE(INVALID_SOCKET, peer);
    ASSERT_TRUE(waitForText("(2) CONNECTED to W1XYZ"));
    EXPECT_EQ(1, write(2, "raw\r\n"));
    char buf[8] = {};
    int got = 0;
    while (got < 5) {
        int n = recv(peer, buf + got, 5 - got, 0);
        if (n <= 0) break;
        got += n;
    }
    EXPECT_EQ(std::string("raw\r\n"), std::string(buf, static_cast<size_t>(got)));
    EXPECT_EQ(1, command(2, "C"));
    ASSERT_TRUE(waitForText("CHANNEL ALREADY CONNECTED"));
    EXPECT_EQ(1, command(2, "D"));
    ASSERT_TRUE(waitForText("(2) DISCONNECTED fm W1XYZ"));
    EXPECT_EQ(0, recv(peer, buf, 1, 0));
    closesocket(peer);

    uint16_t nobody = testsupport::freeTcpPort();
    EXPECT_EQ(1, command(3, "C w2abc 127.0.0.1 " + std::to_string(nobody)));
    ASSERT_TRUE(waitForText("(3) DISCONNECTED fm W2ABC"));
    EXPECT_EQ((std::vector<std::string>{"(3) LINK FAILURE with W2ABC", "(3) DISCONNECTED fm W2ABC"}), commandTexts(3));

    // Refused at once: missing words, channel 0, a host that cannot be looked up, a text too long.
    EXPECT_EQ(0, command(1, "C w1xyz"));
    EXPECT_EQ(0, command(0, "C w1xyz 127.0.0.1"));
    EXPECT_EQ(0, command(1, "C w1xyz " + std::string(250, 'h')));
    EXPECT_EQ(0, command(1, "C w1xyz " + std::string(300, 'h')));
}

// The host's thread is busy when the login request arrives and closes the port before it has
// answered: the close answers the request while it waits for the worker, and returns.
TEST_F(IpgateDll, CloseDuringAPendingLoginRequestReturns) {
    openPort(2);
    std::atomic<bool> closeBegun{false};
    std::atomic<int> answeredAfterClose{0};
    host->window().answer = [&](const char*) -> intptr_t {
        if (closeBegun) ++answeredAfterClose;
        return 1;
    };
    TcpClient c;
    ASSERT_TRUE(c.connect(tcp));
    c.receiveUntil("Callsign : ");
    int32_t closed = 0;
    host->run([&] {
        c.send("k1abc\r\n"); // the worker's request waits: this thread pumps no messages now
        Sleep(500);
        closeBegun = true;
        closed = dll.close(kPort);
    });
    EXPECT_EQ(1, closed);
    EXPECT_EQ(1, answeredAfterClose.load());
    EXPECT_TRUE(c.closedByPeer());
    // Nothing is left of the port.
    int32_t port = kPort, kind, ch, len;
    char data[256], header[144];
    EXPECT_EQ(0, dll.read(&port, &kind, &ch, data, &len, header));
}

// A program that the host starts inheriting handles must not keep a caller's connection open.
TEST_F(IpgateDll, ChildProcessesDoNotHoldCallersOpen) {
    openPort(2);
    TcpClient c;
    ASSERT_TRUE(logIn(c, "k1abc", 1));
    char cmd[] = "ipgate_host.exe --sleep 4000";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, cmd, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(1, command(1, "D"));
    EXPECT_TRUE(c.closedByPeer(2000));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(pi.hProcess, 0)); // the child was still running
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

} // namespace
