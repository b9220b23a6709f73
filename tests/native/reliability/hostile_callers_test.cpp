// Hostile callers against one telnet port while well-behaved callers keep visiting it: random
// bytes from a hundred callers, callers that stop reading, callers that vanish mid-login, a
// close while a login request waits for the host, and a crowd of IPv6 addresses from one network.
// The well-behaved callers must be served throughout (every line once and in order), and
// nothing may be left behind.
//   KIV_HOSTILE_SECONDS (default 3): how long the random callers keep going.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/port_registry.h"
#include "ipgate/telnet_port.h"
#include "kivdrv.h"
#include "platform/linux/native_seams.h"
#include "tests/native/reliability/reliability_support.h"
#include "tests/support/native_settings.h"

using namespace reliability;
using testsupport::LoopbackCaller;

namespace {

constexpr int32_t kPort = 9;
// Well-behaved callers come from loopback addresses of their own, after those of the others.
constexpr int kGoodCallers = 1000;

// Well-behaved callers visit the port in a loop until `stop`; each visit logs in, exchanges
// three lines and leaves. Counts visits and faults.
class GoodCallers {
public:
    GoodCallers(uint16_t tcp, HostLedger& ledger, int callers, const char* prefix) {
        for (int who = 0; who < callers; ++who) {
            threads_.emplace_back([=, &ledger] {
                for (int visit = 0; !stop_; ++visit) {
                    std::string call = std::string(prefix) + std::to_string(who) + "V" + std::to_string(visit);
                    std::string fault = reliability::visit(tcp, ledger, call, 3, loopbackAddress(kGoodCallers + who));
                    if (fault.empty()) {
                        ++visits;
                    } else if (faults++ < 3) {
                        std::lock_guard<std::mutex> g(m_);
                        firstFaults += call + ": " + fault + "\n";
                    }
                }
            });
        }
    }
    ~GoodCallers() { stopAndJoin(); }
    void stopAndJoin() {
        stop_ = true;
        for (auto& t : threads_) t.join();
        threads_.clear();
    }
    std::atomic<int> visits{0}, faults{0};
    std::string firstFaults;

private:
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::thread> threads_;
};

class HostilePort : public ::testing::Test {
protected:
    void SetUp() override {
        plat::setNativeSocketStartup(0, 0x0101);
        // The host's window records nothing (so the heap figures are the driver's); the events
        // are read by the test, and each login is answered 1 (ask for the password, then admit).
        host.lean();
        host.readOnNotify(false);
        host.answer = [](const char*) -> std::intptr_t { return 1; };
        fdsBefore = openDescriptors();
    }
    void TearDown() override {
        if (open_) CloseKivDriver(kPort);
        plat::setNativePeerAddressMap(nullptr);
        EXPECT_EQ(fdsBefore, openDescriptors()) << "descriptors left behind";
    }
    void openPort(int32_t channels) {
        tcp = freeTcpPort();
        KivPortConfig c{};
        c.tcpPort = tcp;
        c.channelCount = channels;
        std::strcpy(c.callsign, "N0BBS");
        ASSERT_EQ(1, OpenKivDriver(kPort, host.window(), &c));
        open_ = true;
    }
    void closePort() {
        ASSERT_EQ(1, CloseKivDriver(kPort));
        open_ = false;
    }
    ipgate::TelnetPortState* state() { return ipgate::telnetState(kiv::findPort(kPort)); }
    int busyChannels() {
        std::lock_guard<std::mutex> g(state()->channelLock);
        int n = 0;
        for (int32_t ch = 1; ch <= kiv::findPort(kPort)->channelCount; ++ch)
            n += state()->channels[ch].state != ipgate::Free;
        return n;
    }
    // Every channel free again (the worker notices departures within a pass or two).
    bool allChannelsFree(int timeoutMs = 10000) {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (busyChannels() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    int departures(const std::string& call) {
        std::lock_guard<std::mutex> g(ledger.m);
        auto it = ledger.disconnectedCount.find(call);
        return it == ledger.disconnectedCount.end() ? 0 : it->second;
    }
    uint32_t generationOf(int32_t ch) {
        std::lock_guard<std::mutex> g(state()->channelLock);
        return state()->channels[ch].generation;
    }
    int32_t channelOf(const std::string& call) {
        std::lock_guard<std::mutex> g(ledger.m);
        for (auto& [ch, c] : ledger.callOnChannel)
            if (c == call) return ch;
        return 0;
    }

    testsupport::DriverHost host{"ipgate.dll"};
    HostLedger ledger;
    uint16_t tcp = 0;
    int fdsBefore = 0;
    bool open_ = false;
};

// A login answer for any request text, the same for the same text: the host's whole table
// (ask, bad callsign, refuse, read-only, bad password, out of range) comes up.
std::intptr_t scrambledAnswer(const char* text) {
    if (std::strncmp(text, "GOOD", 4) == 0) return 1;
    std::size_t h = std::hash<std::string>()(text);
    const std::intptr_t answers[] = {1, 1, 1, 2, 3, 4, 5, 6, 0, 7};
    return answers[h % 10];
}

// Bytes a hostile caller sends: mostly noise, with the bytes the login and the line editing
// treat specially (CR, LF, BS, NUL, the leading dot, IAC and its commands) overrepresented.
std::string hostileBlock(std::mt19937& rng) {
    static const uint8_t special[] = {'\r', '\n', 8, 0, '.', 255, 251, 253, 250, 240, 0x7F, 0x80, 0xFF, ' '};
    std::string b(1 + rng() % 64, '\0');
    for (char& c : b) c = static_cast<char>(rng() % 3 == 0 ? special[rng() % sizeof special] : rng() % 256);
    return b;
}

} // namespace

TEST_F(HostilePort, AHundredCallersSendingRandomBytes) {
    const int seconds = envOr("KIV_HOSTILE_SECONDS", 3);
    host.answer = scrambledAnswer;
    // The host's scrambled answers fail many logins: what is tried here is the dialogue under
    // noise, so no address is refused for its failures.
    testsupport::SettingsBeside settings("ipgate.ini", "failed_logins_to_refuse = 0\n");
    openPort(128);
    EventReader reader(kPort, ledger);
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, reconnects{0};

    std::vector<std::thread> hostile;
    for (int who = 0; who < 100; ++who) {
        hostile.emplace_back([&, who] {
            std::mt19937 rng(static_cast<unsigned>(who * 7919 + 1));
            const uint32_t from = loopbackAddress(who); // each an address of its own
            LoopbackCaller c;
            bool up = c.connect(tcp, from);
            while (!stop) {
                if (!up || rng() % 500 == 0) { // dropped, or hangs up now and then: calls again
                    c.hangUp();
                    // Not at once: a hundred callers calling again within a fraction of a second
                    // would try the accept path, not the dialogue.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + rng() % 1000));
                    up = c.connect(tcp, from);
                    ++reconnects;
                    continue;
                }
                if (c.offer(hostileBlock(rng)) < 0) {
                    up = false;
                    continue;
                }
                ++blocks;
                while (!c.receiveSome(4096, 0).empty()) { // read whatever comes back, without waiting
                }
                // About 300 bytes a second each: the worker echoes and edits every byte, and a
                // flood beyond what one worker can serve would only measure that limit.
                std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 100));
            }
        });
    }
    // The host writes to every channel meanwhile, connected or not, a line every ~130 ms each:
    // no more than the random callers read, or they would be callers that stop reading, whose
    // channels end (the next test).
    std::thread writer([&] {
        std::string data = "mail for you\r";
        for (int i = 0; !stop; ++i) {
            WriteKivDriver(kPort, KIV_KIND_DATA, 1 + i % 128, data.data(), static_cast<int32_t>(data.size()), nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The well-behaved callers come once the hundred are in.
    for (int waited = 0; waited < 20000 && busyChannels() < 90; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        GoodCallers good(tcp, ledger, 4, "GOOD");
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        good.stopAndJoin();
        EXPECT_EQ(0, good.faults.load()) << good.firstFaults;
        EXPECT_GT(good.visits.load(), 0);
        std::printf("random bytes: %ld blocks, %ld reconnects, %d good visits in %d s\n", blocks.load(),
                    reconnects.load(), good.visits.load(), seconds);
    }
    stop = true;
    for (auto& t : hostile) t.join();
    writer.join();

    EXPECT_TRUE(allChannelsFree()) << busyChannels() << " channels still busy after every caller left";
    EXPECT_EQ("", visit(tcp, ledger, "GOODAFTER", 3)) << "the port serves a caller afterwards";
    reader.stop();
    closePort();
}

// Callers that log in and then never read: some are flooded by the host's Data writes, some
// flood the port so that the echoes back to them pile up. What they do not take waits in the
// channel's queue until it is full or has waited, untaken, for the (shortened) send limit, and
// the channel ends as if the caller had left; the others are served all the while, on the
// channels the stuck ones leave too: the host hears of each end before anything of the
// channel's next caller, whichever thread ended it.
TEST_F(HostilePort, CallersThatStopReading) {
    openPort(16);
    state()->sendTimeoutMs = 300; // the 30-second bound, shorter for the test
    EventReader reader(kPort, ledger);

    const int stuckCount = 8;
    std::vector<std::unique_ptr<LoopbackCaller>> stuck;
    for (int i = 0; i < stuckCount; ++i) {
        std::string call = "STUCK" + std::to_string(i);
        stuck.emplace_back(new LoopbackCaller);
        LoopbackCaller& c = *stuck.back();
        ASSERT_TRUE(c.connect(tcp, testsupport::ReceiveBuffer{4096}));
        ASSERT_TRUE(c.sees("Callsign : ", 30000));
        ASSERT_TRUE(c.send(call + "\rsecret\r"));
        ASSERT_TRUE(ledger.waitFor([&] { return ledger.connectedCount[call] == 1; })) << call;
        int32_t ch = channelOf(call);
        std::lock_guard<std::mutex> g(state()->channelLock);
        plat::setSendBufferSize(state()->channels[ch].socket, 4096); // fills after a few kilobytes
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> pressure;
    for (int i = 0; i < stuckCount; ++i) {
        std::string call = "STUCK" + std::to_string(i);
        if (i % 2 == 0) { // the host writes to it until its connection ends, never to the next one
            const int32_t ch = channelOf(call);
            const uint32_t connection = generationOf(ch);
            pressure.emplace_back([&, ch, connection] {
                std::string block(256, 'y');
                while (!stop && generationOf(ch) == connection)
                    WriteKivDriver(kPort, KIV_KIND_DATA, ch, block.data(), 256, nullptr);
            });
        } else { // it types without ever reading the echoes
            LoopbackCaller* c = stuck[static_cast<size_t>(i)].get();
            pressure.emplace_back([&, c] {
                std::string lines;
                for (int k = 0; k < 16; ++k) lines += std::string(63, 'z') + "\r";
                while (!stop && c->offer(lines) >= 0) {
                }
            });
        }
    }
    {
        GoodCallers good(tcp, ledger, 2, "GOOD");
        bool allEnded = ledger.waitFor(
            [&] {
                for (int i = 0; i < stuckCount; ++i)
                    if (ledger.disconnectedCount["STUCK" + std::to_string(i)] != 1) return false;
                return true;
            },
            60000);
        stop = true;
        good.stopAndJoin();
        EXPECT_TRUE(allEnded) << "every caller that stopped reading is ended once";
        EXPECT_EQ(0, good.faults.load()) << good.firstFaults;
        EXPECT_GT(good.visits.load(), 0);
    }
    for (auto& t : pressure) t.join();
    for (auto& c : stuck) EXPECT_TRUE(c->closedByPeer()) << "the port closed its side";
    stuck.clear();
    EXPECT_TRUE(allChannelsFree());
    reader.stop();
    closePort();
}

// Callers that leave in the middle of the login, at every step, some with a reset: each one
// that got a channel is reported once, and every channel comes free.
TEST_F(HostilePort, CallersThatVanishMidLogin) {
    openPort(64);
    EventReader reader(kPort, ledger);
    GoodCallers good(tcp, ledger, 2, "GOOD");
    const char* const partial[] = {"", "VAN", "VANISH\r", "VANISH\rsec", "VANISH\rsecret", "\xff\xfb\x18VAN"};
    const int rounds = 25, per = 8;
    int leftOnAChannel = 0;
    for (int r = 0; r < rounds; ++r) {
        std::vector<std::unique_ptr<LoopbackCaller>> callers;
        for (int i = 0; i < per; ++i) {
            callers.emplace_back(new LoopbackCaller);
            LoopbackCaller& c = *callers.back();
            ASSERT_TRUE(c.connect(tcp, loopbackAddress(i))); // eight logins at once: eight addresses
            if (c.sees("Callsign : ", 30000)) ++leftOnAChannel;
            const char* text = partial[(r * per + i) % 6];
            c.send(text);
            if (std::strstr(text, "\r")) c.sees("Password : ", 5000);
        }
        for (int i = 0; i < per; ++i) {
            if (i % 2) // leave with a reset instead of a close
                callers[static_cast<size_t>(i)]->hangUpAbruptly();
            else
                callers[static_cast<size_t>(i)]->hangUp();
        }
    }
    // Each is reported with the callsign as it stood: none yet, or the one sent to the host.
    EXPECT_TRUE(ledger.waitFor(
        [&] { return ledger.disconnectedCount[""] + ledger.disconnectedCount["VANISH"] == leftOnAChannel; }, 30000))
        << departures("") << " + " << departures("VANISH") << " of " << leftOnAChannel;
    good.stopAndJoin();
    EXPECT_EQ(0, good.faults.load()) << good.firstFaults;
    EXPECT_EQ(rounds * per, leftOnAChannel) << "every caller got a channel and the greeting";
    {
        std::lock_guard<std::mutex> g(ledger.m);
        for (auto& [call, n] : ledger.connectedCount) EXPECT_NE(0u, call.rfind("VANISH", 0)) << call << " was admitted";
    }
    EXPECT_TRUE(allChannelsFree());
    reader.stop();
    closePort();
}

// The port closes while its worker waits for the host's answer to a login request, with
// other callers connected and logged in: the close returns, every caller sees the
// connection end, and a port opens again.
TEST_F(HostilePort, CloseWhileALoginRequestWaitsForTheHost) {
    std::atomic<bool> closing{false}, asked{false};
    host.answer = [&](const char* text) -> std::intptr_t {
        if (std::strncmp(text, "SLOW", 4) != 0) return 1;
        asked = true;
        while (!closing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // well inside the close
        return 1;
    };
    openPort(8);
    // Four logged in, one at the callsign prompt, and the one whose login request waits.
    std::vector<std::unique_ptr<LoopbackCaller>> callers;
    auto atPrompt = [&] {
        callers.emplace_back(new LoopbackCaller);
        LoopbackCaller& c = *callers.back();
        return c.connect(tcp) && c.sees("Callsign : ", 30000);
    };
    {
        EventReader reader(kPort, ledger);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(atPrompt());
            std::string call = "IN" + std::to_string(i);
            ASSERT_TRUE(callers.back()->send(call + "\rsecret\r"));
            ASSERT_TRUE(ledger.waitFor([&] { return ledger.connectedCount[call] == 1; }));
        }
        ASSERT_TRUE(atPrompt());
        ASSERT_TRUE(atPrompt());
        ASSERT_TRUE(callers.back()->send("SLOW\r"));
        for (int i = 0; i < 1000 && !asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(asked);
    }
    closing = true;
    closePort();
    for (auto& c : callers) EXPECT_TRUE(c->closedByPeer());
    callers.clear();
    // The port opens again (on another TCP port: natively the closed connections' TIME_WAIT
    // keeps the old one from being bound for a minute, as the listener has no SO_REUSEADDR).
    openPort(8);
    EventReader reader(kPort, ledger);
    EXPECT_EQ("", visit(tcp, ledger, "AGAIN", 2));
    reader.stop();
    closePort();
}

namespace {
// Each caller on ::1 reported as an address of its own in 2001:db8:1:2::/64, by its port.
plat::IpAddress inOneSlash64(const plat::IpAddress&, uint16_t port) {
    plat::IpAddress a{};
    const uint8_t network[8] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2};
    std::memcpy(a.bytes, network, 8);
    a.bytes[14] = static_cast<uint8_t>(port >> 8);
    a.bytes[15] = static_cast<uint8_t>(port);
    return a;
}
} // namespace

// A crowd of IPv6 callers, every one from an address of its own in one /64, calls again the
// moment it is turned away and never finishes a login: the /64 counts as one address, so it
// holds no more logins than one address would (max_logins_per_address), and the well-behaved
// callers are served all the while.
TEST_F(HostilePort, ACrowdFromOneIpv6NetworkHoldsWhatOneAddressWould) {
    const int seconds = envOr("KIV_HOSTILE_SECONDS", 3);
    plat::setNativePeerAddressMap(inOneSlash64);
    openPort(16);
    EventReader reader(kPort, ledger);
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::vector<std::thread> crowd;
    for (int who = 0; who < 40; ++who) {
        crowd.emplace_back([&] {
            while (!stop) {
                LoopbackCaller c;
                if (!c.connectIpv6(tcp)) continue;
                ++calls;
                c.receiveUntil(" : ", 200); // greeted: holds the login until the port ends it
                while (!stop && !c.closedByPeer(100)) {
                }
            }
        });
    }
    const auto fromCrowd = [&] {
        const plat::IpAddress network = inOneSlash64({}, 0);
        std::lock_guard<std::mutex> g(state()->channelLock);
        int n = 0;
        for (int32_t ch = 1; ch <= 16; ++ch) {
            const ipgate::TelnetChannel& c = state()->channels[ch];
            n += c.state != ipgate::Free && std::memcmp(c.peerAddress.bytes, network.bytes, 8) == 0;
        }
        return n;
    };
    int most = 0;
    {
        GoodCallers good(tcp, ledger, 4, "GOOD");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            most = std::max(most, fromCrowd());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        good.stopAndJoin();
        EXPECT_EQ(0, good.faults.load()) << good.firstFaults;
        EXPECT_GT(good.visits.load(), 0);
        std::printf("IPv6 crowd of 40 addresses in one /64: %ld calls, at most %d channels held, %d good visits in "
                    "%d s\n",
                    calls.load(), most, good.visits.load(), seconds);
    }
    EXPECT_GE(most, 1) << "the crowd got in at all";
    EXPECT_LE(most, ipgate::LoginLimits().maxLoginsPerAddress);
    stop = true;
    for (auto& t : crowd) t.join();
    EXPECT_TRUE(allChannelsFree()) << busyChannels() << " channels still busy after every caller left";
    reader.stop();
    closePort();
}
