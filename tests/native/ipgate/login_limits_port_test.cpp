// The login limits on a running port, with callers from distinct loopback addresses: one
// address cannot hold the channels in the login, an address that keeps failing is turned away
// at accept while others are served, and ipgate.ini changes the limits or turns them off.
#include <chrono>
#include <cstdio>
#include <memory>

#include "tests/native/ipgate/telnet_fixture.h"

using namespace telnettest;

namespace {

const std::string kBusy = "Sorry, no more channel available. Disconnecting...\r";
const in_addr_t kHolder = loopbackAddress(0), kOther = loopbackAddress(1);

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// What the caller first hears: "greeted", "busy" (refusal text, then closed) or "closed" (no word).
std::string firstWord(Caller& c) {
    std::string got = c.receiveUntil(" : ", 5000);
    if (got.find("Callsign : ") != std::string::npos) return "greeted";
    if (got == kBusy && c.closedByPeer()) return "busy";
    if (got.empty() && c.closedByPeer()) return "closed";
    return "other: " + got;
}

// Callers from `from` that connect and stay in the login; returns what each first heard.
std::vector<std::string> holdLogins(std::vector<std::unique_ptr<Caller>>& held, uint16_t tcp, in_addr_t from,
                                    int count) {
    std::vector<std::string> heard;
    for (int i = 0; i < count; ++i) {
        held.emplace_back(new Caller);
        if (!held.back()->connect(tcp, from)) {
            heard.push_back("no connection");
            continue;
        }
        heard.push_back(firstWord(*held.back()));
    }
    return heard;
}

// Five wrong passwords on one connection: five failed logins, then the driver closes it.
void failFiveTimes(Caller& c, uint16_t tcp, in_addr_t from) {
    ASSERT_TRUE(c.connect(tcp, from));
    ASSERT_EQ("greeted", firstWord(c));
    c.send("k1abc\r");
    c.receiveUntil("Password : ");
    for (int i = 0; i < 5; ++i) {
        c.send("wrong\r");
        if (i < 4) {
            ASSERT_NE(std::string::npos, c.receiveUntil("Password : ").find("Password : ")) << i;
        }
    }
    ASSERT_TRUE(c.closedByPeer());
}

TEST_F(TelnetPort, OneAddressHoldsAtMostFourLoginsWhileAnotherLogsIn) {
    openPort(8);
    EXPECT_EQ(120 * 1000, state()->loginTimeoutMs) << "a login must end within two minutes";
    std::vector<std::unique_ptr<Caller>> held;
    std::vector<std::string> heard = holdLogins(held, tcp, kHolder, 8);
    EXPECT_EQ((std::vector<std::string>{"greeted", "greeted", "greeted", "greeted", "busy", "busy", "busy", "busy"}),
              heard);

    auto start = std::chrono::steady_clock::now();
    Caller other;
    ASSERT_TRUE(logIn(other, "w2def", 5, kOther));
    std::printf("figure: address A holds %d of 8 channels in the login; address B logged in on channel 5 in %.1f ms\n",
                4, msSince(start));
    other.send("served\r");
    EXPECT_EQ("served\r\n", other.receiveUntil("\r\n"));

    // A login that ends makes room for the next one from the same address.
    held[0]->send("k1abc\rsecret\r");
    ASSERT_GE(waitForText("(1) CONNECTED to K1ABC"), 0);
    std::vector<std::string> again = holdLogins(held, tcp, kHolder, 2);
    EXPECT_EQ((std::vector<std::string>{"greeted", "busy"}), again);
    EXPECT_EQ(0, channel(8).state) << "the busy callers were given no channel";
}

TEST_F(TelnetPort, BruteForceCallerIsRefusedAfterItsTenthFailureWhileOthersAreServed) {
    useSettings("refusal_seconds = 1\n"); // the first refusal; the threshold stays at ten
    openPort(4);
    Caller other;
    ASSERT_TRUE(logIn(other, "w2def", 1, kOther));

    Caller first, second;
    failFiveTimes(first, tcp, kHolder);
    // Nine failures do not refuse the address.
    ASSERT_TRUE(second.connect(tcp, kHolder));
    ASSERT_EQ("greeted", firstWord(second));
    second.send("k1abc\r");
    second.receiveUntil("Password : ");
    for (int i = 0; i < 4; ++i) {
        second.send("wrong\r");
        second.receiveUntil("Password : ");
    }
    Caller nine;
    ASSERT_TRUE(nine.connect(tcp, kHolder));
    EXPECT_EQ("greeted", firstWord(nine)) << "after nine failures";
    nine.hangUp();
    second.send("wrong\r"); // the tenth
    ASSERT_TRUE(second.closedByPeer());
    auto tenth = std::chrono::steady_clock::now();

    Caller refused;
    auto calling = std::chrono::steady_clock::now();
    ASSERT_TRUE(refused.connect(tcp, kHolder));
    EXPECT_EQ("closed", firstWord(refused)) << "turned away at accept, without a word";
    double refusedAfter = msSince(calling);
    // The other address is served all the while, and a new caller from elsewhere gets in.
    other.send("still served\r");
    EXPECT_EQ("still served\r\n", other.receiveUntil("\r\n"));
    Caller newcomer;
    ASSERT_TRUE(logIn(newcomer, "n3xt", 2, loopbackAddress(2)));

    // The refusal runs out after a second; the next failure refuses for twice as long.
    auto greetedAgain = [&] {
        for (int i = 0; i < 40; ++i) {
            Caller probe;
            if (probe.connect(tcp, kHolder) && firstWord(probe) == "greeted") return msSince(tenth);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1.0;
    };
    double firstEnd = greetedAgain();
    EXPECT_GE(firstEnd, 900.0);
    Caller eleventh;
    ASSERT_TRUE(eleventh.connect(tcp, kHolder));
    ASSERT_EQ("greeted", firstWord(eleventh));
    eleventh.send("k1abc\rwrong\r");
    eleventh.receiveUntil("Password : ");
    eleventh.receiveUntil("Password : ");
    tenth = std::chrono::steady_clock::now();
    double secondEnd = greetedAgain();
    EXPECT_GE(secondEnd, 1800.0) << "the eleventh failure refuses for 2 s";
    std::printf("figure: after the tenth failure a caller is closed %.2f ms after it connects; greeted again %.0f ms "
                "after it (refusal 1 s), "
                "%.0f ms after the eleventh (refusal 2 s)\n",
                refusedAfter, firstEnd, secondEnd);
}

TEST_F(TelnetPort, SettingsRaiseLowerOrTurnOffTheLimits) {
    {
        useSettings("# behind a gateway\nmax_logins_per_address = 6\nlogin_grace_seconds = 1\n");
        openPort(8);
        std::vector<std::unique_ptr<Caller>> held;
        std::vector<std::string> heard = holdLogins(held, tcp, kHolder, 7);
        EXPECT_EQ(std::vector<std::string>(6, "greeted"), std::vector<std::string>(heard.begin(), heard.begin() + 6));
        EXPECT_EQ("busy", heard[6]);
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(held[0]->closedByPeer(5000)) << "the one-second login limit";
        std::printf("figure: a login left idle was ended after %.0f ms (login_grace_seconds = 1)\n", msSince(start));
        closePort();
    }
    {
        useSettings("max_logins_per_address = 0\nfailed_logins_to_refuse = 0\nlogin_grace_seconds = 0\n");
        openPort(8);
        EXPECT_EQ(0, state()->loginTimeoutMs);
        for (int i = 0; i < 3; ++i) {
            Caller c;
            failFiveTimes(c, tcp, kHolder);
        }
        std::vector<std::unique_ptr<Caller>> held;
        EXPECT_EQ(std::vector<std::string>(8, "greeted"), holdLogins(held, tcp, kHolder, 8))
            << "fifteen failures and one address on every channel";
        closePort();
    }
}

TEST_F(TelnetPort, BadSettingsLinesAreReportedOnceAtOpenAndIgnored) {
    testsupport::MessageBoxRecorder boxes;
    useSettings("max_logins_per_address = 2\nfrobnicate = 1\nlogin_grace_seconds = lots\n");
    openPort(4);
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("ipgate.ini, lines ignored: line 2: unknown setting \"frobnicate\"; line 3: login_grace_seconds takes "
              "a whole number from 0 to 86400",
              boxes.boxes()[0].text);
    EXPECT_EQ("Socket", boxes.boxes()[0].title);
    EXPECT_EQ(0x30u, boxes.boxes()[0].style);
    EXPECT_EQ(120 * 1000, state()->loginTimeoutMs) << "the bad line keeps the default";
    std::vector<std::unique_ptr<Caller>> held;
    EXPECT_EQ((std::vector<std::string>{"greeted", "greeted", "busy"}), holdLogins(held, tcp, kHolder, 3))
        << "the good line counts";
    EXPECT_EQ(1u, boxes.boxes().size()) << "nothing more after the open";
}

} // namespace
