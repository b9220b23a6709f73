// ipgate.dll under Wine against callers as an attacker would be: a burst of callers at once,
// one address holding the login, a password guesser, the word "password" as a password, and
// ipgate.ini beside the DLL. Callers come from loopback addresses of their own (127.0.0.2, ...).
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "tests/win32/ipgate/ipgate_fixture.h"

using namespace ipgatetest;
using testsupport::loopbackAddress;
using testsupport::TcpClient;

namespace {

const std::string kBusy = "Sorry, no more channel available. Disconnecting...\r";
const uint32_t kHolder = loopbackAddress(0), kOther = loopbackAddress(1);

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// What a caller first hears: "greeted", "busy" (refusal text, then closed) or "closed" (no word).
std::string firstWord(TcpClient& c) {
    std::string got = c.receiveUntil(" : ", 8000);
    if (got.find("Callsign : ") != std::string::npos) return "greeted";
    if (got == kBusy && c.closedByPeer(8000)) return "busy";
    if (got.empty() && c.closedByPeer(8000)) return "closed";
    return "other: " + got;
}

std::vector<std::string> holdLogins(std::vector<std::unique_ptr<TcpClient>>& held, uint16_t tcp, uint32_t from,
                                    int count) {
    std::vector<std::string> heard;
    for (int i = 0; i < count; ++i) {
        held.emplace_back(new TcpClient);
        heard.push_back(held.back()->connect(tcp, from) ? firstWord(*held.back()) : "no connection");
    }
    return heard;
}

using IpgateLogins = PortFixture;

// The host here tells the requests apart by their text, as mailbox hosts do: it answers
// "CALL^password" with 1, which for a password request would admit the caller.
TEST_F(IpgateLogins, ThePasswordPasswordIsABadPasswordAndTheHostIsNotAsked) {
    openPort(2);
    TcpClient c;
    ASSERT_TRUE(c.connect(tcp));
    c.receiveUntil("Callsign : ");
    c.send("k1abc\r\n");
    c.receiveUntil("Password : ");
    c.send("password\r\n");
    EXPECT_EQ("********\r\nPassword : ", c.receiveUntil("Password : "));
    c.send("secret\r\n");
    ASSERT_TRUE(waitForText("(1) CONNECTED to K1ABC"));
    EXPECT_EQ((std::vector<std::string>{"K1ABC^password", "K1ABC^secret"}), host->window().requests());
}

TEST_F(IpgateLogins, OneAddressHoldsAtMostFourLoginsWhileAnotherLogsIn) {
    openPort(8);
    std::vector<std::unique_ptr<TcpClient>> held;
    EXPECT_EQ((std::vector<std::string>{"greeted", "greeted", "greeted", "greeted", "busy", "busy", "busy", "busy"}),
              holdLogins(held, tcp, kHolder, 8));
    auto start = std::chrono::steady_clock::now();
    TcpClient other;
    ASSERT_TRUE(logIn(other, "w2def", 5, kOther));
    std::printf("figure (Wine): address A holds 4 of 8 channels in the login; address B logged in in %.1f ms\n",
                msSince(start));
    other.send("served\r");
    EXPECT_EQ("served\r\n", other.receiveUntil("\r\n"));
}

TEST_F(IpgateLogins, PasswordGuesserIsRefusedAfterItsTenthFailureWhileOthersAreServed) {
    openPort(4);
    TcpClient other;
    ASSERT_TRUE(logIn(other, "w2def", 1, kOther));
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 2; ++round) { // five wrong passwords each, then the driver closes
        TcpClient guesser;
        ASSERT_TRUE(guesser.connect(tcp, kHolder));
        ASSERT_EQ("greeted", firstWord(guesser)) << round;
        guesser.send("k1abc\r");
        guesser.receiveUntil("Password : ");
        for (int i = 0; i < 5; ++i) {
            guesser.send("guess" + std::to_string(i) + "\r");
            if (i < 4) guesser.receiveUntil("Password : ");
        }
        EXPECT_TRUE(guesser.closedByPeer(8000)) << round;
    }
    double tenFailures = msSince(start);
    TcpClient refused;
    ASSERT_TRUE(refused.connect(tcp, kHolder));
    EXPECT_EQ("closed", firstWord(refused)) << "turned away at accept, without a word";
    other.send("still served\r");
    EXPECT_EQ("still served\r\n", other.receiveUntil("\r\n"));
    TcpClient newcomer;
    ASSERT_TRUE(logIn(newcomer, "n3xt", 2, loopbackAddress(2)));
    std::printf("figure (Wine): ten failed logins took %.0f ms; the guesser's next call was closed at accept, "
                "another address logged in meanwhile\n",
                tenFailures);
}

// A burst of callers at once, each from an address of its own, on a port with a channel for
// each: the time until the last one is greeted. (With a listen backlog of 5 the system drops
// most of the handshakes; callers wait for their retries.)
TEST_F(IpgateLogins, BurstOfTwoHundredCallersAtOnce) {
    const int callers = 200;
    openPort(callers);
    std::vector<std::unique_ptr<TcpClient>> c(callers);
    std::vector<double> greetedAfter(callers, -1);
    std::vector<int> connectError(callers, 0);
    std::vector<std::thread> threads;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] {
            c[i].reset(new TcpClient);
            if (!c[i]->connect(tcp, loopbackAddress(i))) {
                connectError[i] = WSAGetLastError();
                return;
            }
            c[i]->send("\xff\xfd\x03"); // as a telnet client does, it negotiates at once
            if (c[i]->receiveUntil("Callsign : ", 60000).find("Callsign : ") != std::string::npos)
                greetedAfter[i] = msSince(start);
        });
    }
    for (auto& t : threads) t.join();
    int greeted = 0, failed = 0, lastError = 0;
    double last = 0;
    for (int i = 0; i < callers; ++i) {
        if (connectError[i]) {
            ++failed;
            lastError = connectError[i];
        }
        if (greetedAfter[i] < 0) continue;
        ++greeted;
        last = std::max(last, greetedAfter[i]);
    }
    EXPECT_EQ(callers, greeted);
    std::printf("figure (Wine): %d callers connecting at once: %d greeted, the last after %.0f ms; %d connects "
                "failed (error %d)\n",
                callers, greeted, last, failed, lastError);
}

// ipgate.ini beside a copy of the DLL: its good lines change the limits; its bad lines are
// named in one message box at open.
class IpgateSettings : public PortFixture {
protected:
    bool loadDriver() override {
        copy.reset(new testsupport::DriverCopy("ipgate.dll", "ipgate.ini",
                                               "; behind a gateway\r\nmax_logins_per_address = 6\r\n"
                                               "login_grace_seconds = soon\r\nfailed_logins_to_refuse = 0\r\n"));
        if (!copy->ready() || !dll.load(copy->path().c_str())) return false;
        testsupport::MessageBoxCapture::install(dll.module);
        return true;
    }
    void TearDown() override {
        PortFixture::TearDown();
        copy.reset();
    }
    std::unique_ptr<testsupport::DriverCopy> copy;
};

TEST_F(IpgateSettings, SettingsBesideTheDllChangeTheLimitsAndBadLinesAreShownOnce) {
    testsupport::MessageBoxCapture::take();
    openPort(8);
    auto boxes = testsupport::MessageBoxCapture::take();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("ipgate.ini, lines ignored: line 3: login_grace_seconds takes a whole number from 0 to 86400",
              boxes[0].text);
    EXPECT_EQ("Socket", boxes[0].title);
    std::vector<std::unique_ptr<TcpClient>> held;
    std::vector<std::string> heard = holdLogins(held, tcp, kHolder, 7);
    EXPECT_EQ(std::vector<std::string>(6, "greeted"), std::vector<std::string>(heard.begin(), heard.begin() + 6));
    EXPECT_EQ("busy", heard[6]);
    // No refusals: twelve failures later the address is still greeted.
    for (int i = 0; i < 6; ++i) {
        held[i]->send("k1abc\r");
        held[i]->receiveUntil("Password : ");
        for (int k = 0; k < 2; ++k) {
            held[i]->send("bad\r");
            held[i]->receiveUntil("Password : ");
        }
    }
    held.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the worker sees them leave
    TcpClient after;
    ASSERT_TRUE(after.connect(tcp, kHolder));
    EXPECT_EQ("greeted", firstWord(after));
    EXPECT_TRUE(testsupport::MessageBoxCapture::take().empty()) << "nothing more after the open";
}

} // namespace
