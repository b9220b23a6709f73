// The telnet port's login limits against callers as an attacker would be, natively and under
// Wine: one address (or network block) cannot hold the channels in the login, a crowd of
// addresses cannot keep a newcomer out, an address that keeps failing is turned away at accept
// while others are served, 127.0.0.1 is exempt unless ipgate.ini says otherwise, the typed word
// "password" never reaches the host, a burst of callers is greeted, the log tells the operator
// what was refused and ended, and ipgate.ini beside the library changes the limits or turns
// them off. Callers that the port is to tell apart come from loopback addresses of their own
// (127.0.0.2, ...).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
#include "tests/support/telnet_words.h"

using testsupport::DriverHost;
using testsupport::firstWord;
using testsupport::kBusy;
using testsupport::loopbackAddress;
using testsupport::LoopbackCaller;

namespace {

constexpr int32_t kPort = 5;
const std::uint32_t kHolder = loopbackAddress(0), kOther = loopbackAddress(1);
const char* const kMode = testsupport::kUnderWine ? "Wine" : "native";

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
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

    // A host whose driver has ipgate.ini holding `settings` beside it (empty: the defaults), in
    // a folder of its own that takes its log too, and the port open on it. One host at a time:
    // natively the settings folder is the process's.
    void openPort(int32_t channels, const std::string& settings = "") {
        if (open_) closePort();
        host.reset();
        host.reset(new DriverHost("ipgate.dll", "ipgate.ini", settings));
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
    // Five wrong passwords on one connection, which the driver then closes: one failed login.
    void failFiveTimes(std::uint32_t from) {
        LoopbackCaller c;
        guess(c, from, 5);
        ASSERT_TRUE(c.closedByPeer());
    }

    void refusalAndTimeOut();

    // The lines of a log beside the driver without their time stamps.
    std::vector<std::string> loggedLines(const std::string& name) {
        return testsupport::logLinesOf(host->fileBeside(name));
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
    openPort(8, "max_logins_in_progress = 0\n"); // the channels alone bound the port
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

// A failed login is a connection that ends without admission after a turned-down answer,
// however many answers it gave: with a threshold of three, the guesser is refused after its
// third such connection, told so in one line, while others are served.
TEST_F(LoginLimits, FailedLoginsAreCountedPerConnectionAndRefusedWithOneLine) {
    openPort(4, "failed_logins_to_refuse = 3\nrefusal_seconds = 1\n");
    LoopbackCaller other;
    ASSERT_TRUE(logIn(other, "w2def", 1, kOther));

    auto start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(failFiveTimes(kHolder)); // one
    {
        LoopbackCaller twoWrong; // two wrong passwords, then the caller leaves: one more
        ASSERT_NO_FATAL_FAILURE(guess(twoWrong, kHolder, 2));
    }
    {
        LoopbackCaller admitted; // a wrong password, then the right one: admitted, no failure
        ASSERT_NO_FATAL_FAILURE(guess(admitted, kHolder, 1));
        admitted.send("secret\r");
        ASSERT_TRUE(admitted.sees("******\r\n"));
    }
    {
        LoopbackCaller silent; // no answer at all: no failure
        ASSERT_TRUE(silent.connect(tcp, kHolder));
        ASSERT_EQ("greeted", firstWord(silent));
    }
    LoopbackCaller third;
    ASSERT_NO_FATAL_FAILURE(guess(third, kHolder, 2)); // still greeted after two failed logins
    third.hangUp();                                    // the third failed login
    auto refusedAt = std::chrono::steady_clock::now();
    const double threeFailures = msSince(start);

    auto calling = std::chrono::steady_clock::now();
    LoopbackCaller refused;
    ASSERT_TRUE(refused.connect(tcp, kHolder));
    EXPECT_EQ("refused", firstWord(refused)) << "one line at accept, then the close";
    const double refusedAfter = msSince(calling);
    other.send("still served\r");
    EXPECT_EQ("still served\r\n", other.receiveUntil("\r\n"));
    LoopbackCaller newcomer;
    ASSERT_TRUE(logIn(newcomer, "n3xt", 2, loopbackAddress(2)));

    // The refusal runs out after a second; the next failed login refuses for twice as long.
    auto greetedAgain = [&] {
        for (int i = 0; i < 40; ++i) {
            LoopbackCaller probe;
            if (probe.connect(tcp, kHolder) && firstWord(probe) == "greeted") return msSince(refusedAt);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1.0;
    };
    const double firstEnd = greetedAgain();
    EXPECT_GE(firstEnd, 900.0);
    ASSERT_NO_FATAL_FAILURE(failFiveTimes(kHolder));
    refusedAt = std::chrono::steady_clock::now();
    const double secondEnd = greetedAgain();
    EXPECT_GE(secondEnd, 1800.0) << "the fourth failed login refuses for 2 s";
    std::printf("figure (%s): three failed logins (nine wrong passwords) took %.0f ms; the guesser's next call was "
                "refused %.2f ms after it connected, another address logged in meanwhile; greeted again %.0f ms "
                "after the third (refusal 1 s), %.0f ms after the fourth (refusal 2 s)\n",
                kMode, threeFailures, refusedAfter, firstEnd, secondEnd);
}

// 127.0.0.1 is the operator on the same machine: free of the per-address limits and refusals
// unless ipgate.ini takes the exemption away; other loopback addresses are not exempt.
TEST_F(LoginLimits, TheOperatorsOwnAddressIsExemptUnlessTheSettingsSayOtherwise) {
    const std::uint32_t home = 0; // a caller's 0 is 127.0.0.1
    const struct {
        const char* settings;
        std::uint32_t from;
        bool exempt;
    } cases[] = {
        {"", home, true},
        {"", kHolder, false},
        {"exempt_addresses = none\n", home, false},
        {"exempt_addresses = 127.0.0.0/8\n", kHolder, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.settings) + (k.from == home ? " from 127.0.0.1" : " from 127.0.0.2"));
        openPort(8, std::string("max_logins_per_address = 2\nmax_logins_in_progress = 0\nfailed_logins_to_refuse = "
                                "1\n") +
                        k.settings);
        std::vector<std::unique_ptr<LoopbackCaller>> held;
        EXPECT_EQ(k.exempt ? std::vector<std::string>(3, "greeted") : greetedThenBusy(2), holdLogins(held, k.from, 3));
        held.clear();
        const size_t left = k.exempt ? 3 : 2; // the worker sees them leave before the next call
        ASSERT_TRUE(host->waitUntil([&] { return host->commandTexts().size() >= left; }));
        ASSERT_NO_FATAL_FAILURE(failFiveTimes(k.from));
        LoopbackCaller next;
        ASSERT_TRUE(next.connect(tcp, k.from));
        EXPECT_EQ(k.exempt ? "greeted" : "refused", firstWord(next));
        closePort();
    }
}

// The per-address limit counts a network block when ipgate.ini says so.
TEST_F(LoginLimits, TheLimitPerAddressCountsANetworkBlock) {
    openPort(8, "address_block_bits = 24\nmax_logins_per_address = 2\nmax_logins_in_progress = 0\n");
    std::vector<std::unique_ptr<LoopbackCaller>> held;
    EXPECT_EQ(std::vector<std::string>{"greeted"}, holdLogins(held, loopbackAddress(0), 1)); // 127.0.0.2
    EXPECT_EQ(std::vector<std::string>{"greeted"}, holdLogins(held, loopbackAddress(1), 1)); // 127.0.0.3
    EXPECT_EQ(std::vector<std::string>{"busy"}, holdLogins(held, loopbackAddress(2), 1)) << "127.0.0.4: same block";
    EXPECT_EQ(std::vector<std::string>{"greeted"}, holdLogins(held, loopbackAddress(256), 1)) << "127.0.1.2";
}

// A refusal counts the block too, and an exempt address inside a refused block is still served.
TEST_F(LoginLimits, AnExemptAddressIsServedWhileItsBlockIsRefused) {
    openPort(4, "address_block_bits = 24\nfailed_logins_to_refuse = 1\n"); // 127.0.0.1 exempt, as by default
    ASSERT_NO_FATAL_FAILURE(failFiveTimes(kHolder));                       // 127.0.0.0/24 refused
    LoopbackCaller sameBlock, home, elsewhere;
    ASSERT_TRUE(sameBlock.connect(tcp, kOther));
    EXPECT_EQ("refused", firstWord(sameBlock)) << "127.0.0.3";
    ASSERT_TRUE(home.connect(tcp));
    EXPECT_EQ("greeted", firstWord(home)) << "127.0.0.1";
    ASSERT_TRUE(elsewhere.connect(tcp, loopbackAddress(256)));
    EXPECT_EQ("greeted", firstWord(elsewhere)) << "127.0.1.2";
}

// A crowd that holds every login under way cannot keep a newcomer out: once past its shelter,
// the login with the least progress (no callsign, then the oldest) makes room, and its caller
// is told so. A young login is never ended, and an address that calls back the moment it is
// closed does not end another's login to get in.
TEST_F(LoginLimits, ACrowdOfAddressesMakesRoomForANewcomer) {
    openPort(6, "login_shelter_seconds = 2\n"); // three logins under way at once
    auto from = [](int i) { return loopbackAddress(10 + i); };
    std::vector<std::unique_ptr<LoopbackCaller>> crowd;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(std::vector<std::string>{"greeted"}, holdLogins(crowd, from(i), 1)) << i;
    crowd[0]->send("k1abc\r"); // the oldest gives a callsign
    ASSERT_TRUE(crowd[0]->sees("Password : "));
    std::vector<std::unique_ptr<LoopbackCaller>> late;
    EXPECT_EQ(std::vector<std::string>{"busy"}, holdLogins(late, from(3), 1)) << "every login is young";

    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    std::vector<std::unique_ptr<LoopbackCaller>> newcomers;
    EXPECT_EQ(std::vector<std::string>{"greeted"}, holdLogins(newcomers, from(4), 1));
    EXPECT_EQ(kBusy, crowd[1]->receiveUntil(kBusy)) << "no callsign and the oldest of those";
    EXPECT_TRUE(crowd[1]->closedByPeer());
    EXPECT_TRUE(host->waitForText("(2) DISCONNECTED fm "));
    EXPECT_EQ(std::vector<std::string>{"greeted"}, holdLogins(newcomers, from(5), 1));
    EXPECT_TRUE(crowd[2]->closedByPeer());
    EXPECT_EQ(std::vector<std::string>{"greeted"}, holdLogins(newcomers, from(6), 1));
    EXPECT_TRUE(crowd[0]->closedByPeer()) << "with the others young, the callsign does not save it";
    EXPECT_TRUE(host->waitForText("(1) DISCONNECTED fm K1ABC"));

    // The newcomers' logins are young now. An address that calls back at once, again and again
    // until they are past their shelter, does not end one; a fresh address does.
    const auto young = std::chrono::steady_clock::now();
    for (int i = 0; msSince(young) < 2300; ++i) {
        EXPECT_EQ(std::vector<std::string>{"busy"}, holdLogins(late, from(7), 1)) << i;
        late.clear();
    }
    EXPECT_EQ(std::vector<std::string>{"busy"}, holdLogins(late, from(7), 1)) << "it calls too often";
    EXPECT_EQ(std::vector<std::string>{"greeted"}, holdLogins(late, from(8), 1)) << "a fresh address gets in";
}

// A crowd of addresses, each keeping connections that send nothing and call again the moment
// the port closes them, as an attacker holding a port's logins would.
class Crowd {
public:
    Crowd(std::uint16_t tcp, const std::vector<std::uint32_t>& connectionsFrom) {
        for (std::uint32_t from : connectionsFrom) threads_.emplace_back([this, tcp, from] { call(tcp, from); });
    }
    ~Crowd() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    std::atomic<int> holding{0}; // connections greeted and not yet closed

private:
    void call(std::uint16_t tcp, std::uint32_t from) {
        while (!stop_) {
            LoopbackCaller c;
            if (!c.connect(tcp, from) || c.receiveUntil(" : ", 2000).find("Callsign : ") == std::string::npos)
                continue; // turned away: at once again
            ++holding;
            while (!stop_ && !c.closedByPeer(100)) {
            }
            --holding;
        }
    }
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// A caller who tries again from an address of his own, turned away while the crowd's logins
// are young, gets in at his first try once they are past their shelter, however often he was
// turned away before: his own refusals at a person's pace cost him nothing, while the crowd's,
// far faster, keep it from ending the logins first.
TEST_F(LoginLimits, ACallerWhoTriesAgainGetsInOnceTheCrowdsLoginsArePastTheirShelter) {
    openPort(4, "login_shelter_seconds = 3\n"); // two logins under way at once
    const auto crowdCame = std::chrono::steady_clock::now();
    std::vector<std::uint32_t> crowdFrom;
    for (int i = 0; i < 6; ++i) crowdFrom.push_back(loopbackAddress(30 + i / 2)); // three addresses, two each
    Crowd crowd(tcp, crowdFrom);
    ASSERT_TRUE(host->waitUntil([&] { return crowd.holding == 2; }));

    std::vector<std::string> heard; // each try, 600 ms apart
    double greetedAfter = -1;
    while (heard.size() < 15 && greetedAfter < 0) {
        const auto tried = std::chrono::steady_clock::now();
        LoopbackCaller c;
        ASSERT_TRUE(c.connect(tcp, kOther));
        heard.push_back(firstWord(c));
        if (heard.back() == "greeted") greetedAfter = msSince(crowdCame);
        if (greetedAfter < 0) std::this_thread::sleep_until(tried + std::chrono::milliseconds(600));
    }
    ASSERT_EQ("greeted", heard.back()) << heard.size() << " tries";
    heard.pop_back();
    EXPECT_EQ(std::vector<std::string>(heard.size(), "busy"), heard);
    EXPECT_GE(greetedAfter, 3000.0) << "a login is never ended before its shelter ends";
    std::printf("figure (%s): a crowd of 3 addresses held both logins of a 4-channel port (shelter 3 s); a caller "
                "trying every 600 ms was greeted at try %zu, %.0f ms after the crowd came\n",
                kMode, heard.size() + 1, greetedAfter);
}

// A burst of callers at once, each from an address of its own, on a port with a channel for
// each: the time until the last one is greeted. (With a listen backlog of 5 the system drops
// most of the handshakes; callers wait for their retries.)
TEST_F(LoginLimits, BurstOfTwoHundredCallersAtOnce) {
    const int callers = 200;
    openPort(callers, "max_logins_in_progress = 200\n");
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
// lines are named in the log (the one it names, or ipgate.log) and change nothing; no message
// box waits for an operator.
TEST_F(LoginLimits, SettingsChangeTheLimitsAndBadLinesGoToTheLog) {
    struct Case {
        const char* name;
        const char* settings;
        int loginsPerAddress;    // 0: no limit
        bool refusalsOff;        // fifteen failures later the address is still greeted
        bool loginEndsInASecond; // login_grace_seconds = 1
        const char* logName;     // where the bad lines went
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"raised behind a gateway, logins a second long",
         "# behind a gateway\nmax_logins_per_address = 6\n"
         "login_grace_seconds = 1\n",
         6,
         false,
         true,
         "ipgate.log",
         {}},
        {"every limit off",
         "max_logins_per_address = 0\nfailed_logins_to_refuse = 0\nlogin_grace_seconds = 0\n"
         "max_logins_in_progress = 0\n",
         0,
         true,
         false,
         "ipgate.log",
         {}},
        {"lowered, beside two bad lines",
         "max_logins_per_address = 2\nfrobnicate = 1\nlogin_grace_seconds = lots\n",
         2,
         false,
         false,
         "ipgate.log",
         {"ipgate.ini line 2 ignored: unknown setting \"frobnicate\"",
          "ipgate.ini line 3 ignored: login_grace_seconds takes a whole number from 0 to 86400"}},
        {"a section line is a bad line; the keys after it are read",
         "[limits]\nmax_logins_per_address = 2\n",
         2,
         false,
         false,
         "ipgate.log",
         {"ipgate.ini line 1 ignored: a section line: ipgate.ini has none, only key = value lines"}},
        {"raised and refusals off in CRLF lines, beside a bad one, with a log of its own",
         "; behind a gateway\r\nmax_logins_per_address = 6\r\nlogin_grace_seconds = soon\r\n"
         "failed_logins_to_refuse = 0\r\nlog = port.log\r\n",
         6,
         true,
         false,
         "port.log",
         {"ipgate.ini line 3 ignored: login_grace_seconds takes a whole number from 0 to 86400"}},
    };
    const int channels = 16; // eight logins under way at once
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        openPort(channels, k.settings);
        EXPECT_TRUE(host->takeMessageBoxes().empty());
        EXPECT_EQ(k.logged, loggedLines(k.logName));
        if (k.refusalsOff) {
            for (int i = 0; i < 15; ++i) ASSERT_NO_FATAL_FAILURE(failFiveTimes(kHolder));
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
        EXPECT_TRUE(host->takeMessageBoxes().empty()) << "nothing after the open either";
        closePort();
    }
}

// The log, ipgate.log beside the driver unless ipgate.ini says otherwise: each refusal with its
// address, reason and length, each login that ran out of time; never a password. With log = none
// the same events leave no file.
TEST_F(LoginLimits, TheLogTellsRefusalsAndTimeOutsButNoPassword) {
    for (const char* log : {"", "log = none\n"}) {
        SCOPED_TRACE(log);
        openPort(4, std::string(log) + "failed_logins_to_refuse = 1\nlogin_grace_seconds = 1\n");
        refusalAndTimeOut();
        if (*log) {
            EXPECT_EQ("", host->fileBeside("ipgate.log"));
        } else {
            ASSERT_TRUE(host->waitUntil([&] { return loggedLines("ipgate.log").size() >= 2; }));
            EXPECT_EQ((std::vector<std::string>{"port 5: 127.0.0.2 refused for 60 s: too many failed logins",
                                                "port 5: channel 1 (127.0.0.3) ended: the login took longer than 1 s"}),
                      loggedLines("ipgate.log"));
            EXPECT_EQ(std::string::npos, host->fileBeside("ipgate.log").find("hunter2"));
        }
        closePort();
    }
}

// A guesser whose address is then refused at accept, and a caller who never logs in.
void LoginLimits::refusalAndTimeOut() {
    {
        LoopbackCaller guesser;
        ASSERT_TRUE(guesser.connect(tcp, kHolder));
        ASSERT_TRUE(guesser.sees("Callsign : "));
        guesser.send("k1abc\rhunter2\r");
        ASSERT_TRUE(guesser.sees("*******\r\nPassword : "));
    }
    LoopbackCaller refused;
    ASSERT_TRUE(refused.connect(tcp, kHolder));
    EXPECT_EQ("refused", firstWord(refused));
    LoopbackCaller silent;
    ASSERT_TRUE(silent.connect(tcp, kOther));
    ASSERT_TRUE(silent.sees("Callsign : "));
    EXPECT_EQ("\r\nLogin time is up. Disconnecting...\r\n", silent.receiveUntil("Disconnecting...\r\n", 5000));
    EXPECT_TRUE(silent.closedByPeer());
}

} // namespace
