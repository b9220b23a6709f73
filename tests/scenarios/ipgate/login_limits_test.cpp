// The telnet port's login limits against callers as an attacker would be, natively and under
// Wine: one address cannot hold the channels in the login, an address that keeps failing is
// turned away at accept while others are served, the typed word "password" never reaches the
// host, a burst of callers is greeted, and ipgate.ini beside the library changes the limits or
// turns them off. Callers that the port is to tell apart come from loopback addresses of their
// own (127.0.0.2, ...).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/driver_host.h"
#include "tests/support/loopback_caller.h"
#include "tests/support/port_config.h"

using testsupport::DriverHost;
using testsupport::loopbackAddress;
using testsupport::LoopbackCaller;

namespace {

constexpr int32_t kPort = 5;
const std::string kBusy = "Sorry, no more channel available. Disconnecting...\r";
const std::uint32_t kHolder = loopbackAddress(0), kOther = loopbackAddress(1);
const char* const kMode = testsupport::kUnderWine ? "Wine" : "native";

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// What the caller first hears: "greeted", "busy" (refusal text, then closed) or "closed" (no word).
std::string firstWord(LoopbackCaller& c) {
    std::string got = c.receiveUntil(" : ");
    if (got.find("Callsign : ") != std::string::npos) return "greeted";
    if (got == kBusy && c.closedByPeer()) return "busy";
    if (got.empty() && c.closedByPeer()) return "closed";
    return "other: " + got;
}

// What `greeted` callers and then one more would hear: "greeted" each, then "busy".
std::vector<std::string> greetedThenBusy(int greeted) {
    std::vector<std::string> heard(static_cast<size_t>(greeted), "greeted");
    heard.push_back("busy");
    return heard;
}

class LoginLimits : public ::testing::Test {
protected:
    void TearDown() override {
        if (open_) host->close(kPort);
    }

    // A host whose driver has ipgate.ini holding `settings` beside it (none when empty), and
    // the port open on it. One host at a time: natively the settings folder is the process's.
    void openPort(int32_t channels, const std::string& settings = "") {
        if (open_) closePort();
        host.reset();
        host.reset(settings.empty() ? new DriverHost("ipgate.dll")
                                    : new DriverHost("ipgate.dll", "ipgate.ini", settings));
        ASSERT_TRUE(host->loaded());
        host->answer = [this](const char* text) { return answerFor(text); };
        tcp = testsupport::freeTcpPort();
        ASSERT_EQ(1, host->open(kPort, testsupport::telnetConfig(tcp, channels)));
        open_ = true;
    }
    void closePort() {
        EXPECT_EQ(1, host->close(kPort));
        open_ = false;
    }

    // The host tells the requests apart by their text, as mailbox hosts do: it answers the
    // callsign request "CALL^password" with 1 (ask the password), which for a password request
    // would admit the caller; the password "secret" admits, any other is refused.
    std::intptr_t answerFor(const char* text) {
        std::lock_guard<std::mutex> g(requestLock_);
        requests_.push_back(text);
        std::string t = text;
        std::string tail = t.substr(t.find('^') + 1);
        return tail == "password" || tail == "secret" ? 1 : 6;
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> g(requestLock_);
        return requests_;
    }

    // Connects and logs in with `call` and "secret"; true when admitted on `channel`.
    bool logIn(LoopbackCaller& c, const std::string& call, int32_t channel, std::uint32_t from = 0) {
        if (!c.connect(tcp, from) || !c.sees("Callsign : ")) return false;
        c.send(call + "\r\nsecret\r\n");
        std::string upper;
        for (char ch : call) upper += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
        if (!host->waitForText("(" + std::to_string(channel) + ") CONNECTED to " + upper)) return false;
        return c.sees("******\r\n");
    }

    // Callers from `from` that connect and stay in the login; returns what each first heard.
    std::vector<std::string> holdLogins(std::vector<std::unique_ptr<LoopbackCaller>>& held, std::uint32_t from,
                                        int count) {
        std::vector<std::string> heard;
        for (int i = 0; i < count; ++i) {
            held.emplace_back(new LoopbackCaller);
            heard.push_back(held.back()->connect(tcp, from) ? firstWord(*held.back()) : "no connection");
        }
        return heard;
    }

    // A caller from `from` who gives a callsign and then `failures` wrong passwords.
    void guess(LoopbackCaller& c, std::uint32_t from, int failures) {
        ASSERT_TRUE(c.connect(tcp, from));
        ASSERT_EQ("greeted", firstWord(c));
        c.send("k1abc\r");
        ASSERT_TRUE(c.sees("Password : "));
        for (int i = 0; i < failures; ++i) {
            c.send("guess" + std::to_string(i) + "\r");
            if (i < 4) {
                ASSERT_TRUE(c.sees("Password : ")) << "after wrong password " << i;
            }
        }
    }
    // Five wrong passwords on one connection: five failed logins, then the driver closes it.
    void failFiveTimes(std::uint32_t from) {
        LoopbackCaller c;
        guess(c, from, 5);
        ASSERT_TRUE(c.closedByPeer());
    }

    std::unique_ptr<DriverHost> host;
    std::uint16_t tcp = 0;

private:
    bool open_ = false;
    std::mutex requestLock_;
    std::vector<std::string> requests_;
};

TEST_F(LoginLimits, ThePasswordPasswordIsABadPasswordAndTheHostIsNotAsked) {
    openPort(2);
    LoopbackCaller c;
    ASSERT_TRUE(c.connect(tcp));
    ASSERT_TRUE(c.sees("Callsign : "));
    c.send("k1abc\r\n");
    ASSERT_TRUE(c.sees("Password : "));
    c.send("password\r\n");
    EXPECT_EQ("********\r\nPassword : ", c.receiveUntil("Password : "));
    c.send("secret\r\n");
    ASSERT_TRUE(host->waitForText("(1) CONNECTED to K1ABC"));
    EXPECT_EQ((std::vector<std::string>{"K1ABC^password", "K1ABC^secret"}), requests());
}

TEST_F(LoginLimits, OneAddressHoldsAtMostFourLoginsWhileAnotherLogsIn) {
    openPort(8);
    std::vector<std::unique_ptr<LoopbackCaller>> held;
    EXPECT_EQ((std::vector<std::string>{"greeted", "greeted", "greeted", "greeted", "busy", "busy", "busy", "busy"}),
              holdLogins(held, kHolder, 8));

    auto start = std::chrono::steady_clock::now();
    LoopbackCaller other;
    ASSERT_TRUE(logIn(other, "w2def", 5, kOther));
    std::printf("figure (%s): address A holds 4 of 8 channels in the login; address B logged in on channel 5 in "
                "%.1f ms\n",
                kMode, msSince(start));
    other.send("served\r");
    EXPECT_EQ("served\r\n", other.receiveUntil("\r\n"));

    // A login that ends makes room for the next one from the same address.
    held[0]->send("k1abc\rsecret\r");
    ASSERT_TRUE(host->waitForText("(1) CONNECTED to K1ABC"));
    EXPECT_EQ((std::vector<std::string>{"greeted", "busy"}), holdLogins(held, kHolder, 2));
    // The busy callers were given no channel: the last two are free for logins from elsewhere.
    LoopbackCaller seventh, eighth;
    EXPECT_TRUE(logIn(seventh, "n3xt", 7, kOther));
    EXPECT_TRUE(logIn(eighth, "n4xt", 8, kOther));
}

TEST_F(LoginLimits, PasswordGuesserIsRefusedAfterItsTenthFailureWhileOthersAreServed) {
    openPort(4, "refusal_seconds = 1\n"); // the first refusal; the threshold stays at ten
    LoopbackCaller other;
    ASSERT_TRUE(logIn(other, "w2def", 1, kOther));

    auto start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(failFiveTimes(kHolder));
    LoopbackCaller second;
    ASSERT_NO_FATAL_FAILURE(guess(second, kHolder, 4));
    // Nine failures do not refuse the address.
    LoopbackCaller nine;
    ASSERT_TRUE(nine.connect(tcp, kHolder));
    EXPECT_EQ("greeted", firstWord(nine)) << "after nine failures";
    nine.hangUp();
    second.send("wrong\r"); // the tenth
    ASSERT_TRUE(second.closedByPeer());
    auto tenth = std::chrono::steady_clock::now();
    double tenFailures = msSince(start);

    LoopbackCaller refused;
    auto calling = std::chrono::steady_clock::now();
    ASSERT_TRUE(refused.connect(tcp, kHolder));
    EXPECT_EQ("closed", firstWord(refused)) << "turned away at accept, without a word";
    double refusedAfter = msSince(calling);
    // The other address is served all the while, and a new caller from elsewhere gets in.
    other.send("still served\r");
    EXPECT_EQ("still served\r\n", other.receiveUntil("\r\n"));
    LoopbackCaller newcomer;
    ASSERT_TRUE(logIn(newcomer, "n3xt", 2, loopbackAddress(2)));

    // The refusal runs out after a second; the next failure refuses for twice as long.
    auto greetedAgain = [&] {
        for (int i = 0; i < 40; ++i) {
            LoopbackCaller probe;
            if (probe.connect(tcp, kHolder) && firstWord(probe) == "greeted") return msSince(tenth);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1.0;
    };
    double firstEnd = greetedAgain();
    EXPECT_GE(firstEnd, 900.0);
    LoopbackCaller eleventh;
    ASSERT_TRUE(eleventh.connect(tcp, kHolder));
    ASSERT_EQ("greeted", firstWord(eleventh));
    eleventh.send("k1abc\rwrong\r");
    eleventh.receiveUntil("Password : ");
    eleventh.receiveUntil("Password : ");
    tenth = std::chrono::steady_clock::now();
    double secondEnd = greetedAgain();
    EXPECT_GE(secondEnd, 1800.0) << "the eleventh failure refuses for 2 s";
    std::printf("figure (%s): ten failed logins took %.0f ms; the guesser's next call was closed %.2f ms after it "
                "connected, another address logged in meanwhile; greeted again %.0f ms after the tenth (refusal "
                "1 s), %.0f ms after the eleventh (refusal 2 s)\n",
                kMode, tenFailures, refusedAfter, firstEnd, secondEnd);
}

// A burst of callers at once, each from an address of its own, on a port with a channel for
// each: the time until the last one is greeted. (With a listen backlog of 5 the system drops
// most of the handshakes; callers wait for their retries.)
TEST_F(LoginLimits, BurstOfTwoHundredCallersAtOnce) {
    const int callers = 200;
    openPort(callers);
    std::vector<std::unique_ptr<LoopbackCaller>> c(callers);
    std::vector<double> greetedAfter(callers, -1);
    std::vector<char> connected(callers, 0);
    std::vector<std::thread> threads;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] {
            c[i].reset(new LoopbackCaller);
            if (!c[i]->connect(tcp, loopbackAddress(i))) return;
            connected[i] = 1;
            c[i]->send("\xff\xfd\x03"); // as a telnet client does, it negotiates at once
            if (c[i]->sees("Callsign : ", 60000)) greetedAfter[i] = msSince(start);
        });
    }
    for (auto& t : threads) t.join();
    const int greeted =
        static_cast<int>(std::count_if(greetedAfter.begin(), greetedAfter.end(), [](double ms) { return ms >= 0; }));
    const int failed = static_cast<int>(std::count(connected.begin(), connected.end(), 0));
    const double last = *std::max_element(greetedAfter.begin(), greetedAfter.end());
    EXPECT_EQ(callers, greeted);
    std::printf("figure (%s): %d callers connecting at once: %d greeted, the last after %.0f ms; %d connects "
                "failed\n",
                kMode, callers, greeted, last, failed);
}

// ipgate.ini beside the library: its good lines raise, lower or turn off the limits; its bad
// lines are named in one message box at open and change nothing.
TEST_F(LoginLimits, SettingsChangeTheLimitsAndBadLinesAreShownOnceAtOpen) {
    struct Case {
        const char* name;
        const char* settings;
        int loginsPerAddress;    // 0: no limit
        bool refusalsOff;        // fifteen failures later the address is still greeted
        bool loginEndsInASecond; // login_grace_seconds = 1
        const char* box;         // the one message box at open, or none
    };
    const Case cases[] = {
        {"raised behind a gateway, logins a second long",
         "# behind a gateway\nmax_logins_per_address = 6\n"
         "login_grace_seconds = 1\n",
         6, false, true, nullptr},
        {"every limit off", "max_logins_per_address = 0\nfailed_logins_to_refuse = 0\nlogin_grace_seconds = 0\n", 0,
         true, false, nullptr},
        {"lowered, beside two bad lines", "max_logins_per_address = 2\nfrobnicate = 1\nlogin_grace_seconds = lots\n", 2,
         false, false,
         "ipgate.ini, lines ignored: line 2: unknown setting \"frobnicate\"; line 3: login_grace_seconds takes a "
         "whole number from 0 to 86400"},
        {"raised and refusals off in CRLF lines, beside a bad one",
         "; behind a gateway\r\nmax_logins_per_address = 6\r\nlogin_grace_seconds = soon\r\n"
         "failed_logins_to_refuse = 0\r\n",
         6, true, false, "ipgate.ini, lines ignored: line 3: login_grace_seconds takes a whole number from 0 to 86400"},
    };
    const int channels = 8;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        openPort(channels, k.settings);
        std::vector<testsupport::HostMessageBox> boxes = host->takeMessageBoxes();
        if (k.box) {
            ASSERT_EQ(1u, boxes.size());
            EXPECT_EQ(k.box, boxes[0].text);
            EXPECT_EQ("Socket", boxes[0].title);
            EXPECT_EQ(0x30u, boxes[0].style) << "an exclamation mark and an OK button";
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        if (k.refusalsOff) {
            for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(failFiveTimes(kHolder));
        }

        std::vector<std::unique_ptr<LoopbackCaller>> held;
        if (k.loginsPerAddress > 0)
            EXPECT_EQ(greetedThenBusy(k.loginsPerAddress), holdLogins(held, kHolder, k.loginsPerAddress + 1));
        else
            EXPECT_EQ(std::vector<std::string>(channels, "greeted"), holdLogins(held, kHolder, channels))
                << "one address on every channel";
        if (k.loginEndsInASecond) {
            auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(held[0]->closedByPeer(5000)) << "the one-second login limit";
            std::printf("figure (%s): a login left idle was ended after %.0f ms (login_grace_seconds = 1)\n", kMode,
                        msSince(start));
        }
        EXPECT_TRUE(host->takeMessageBoxes().empty()) << "nothing more after the open";
        closePort();
    }
}

} // namespace
