// Callers who do not read what the telnet port sends them, or read it slowly, natively and
// under Wine: no send of the worker and no Data write of the host may wait for them, so a
// well-behaved caller beside them keeps its prompt echo, their channels end, and the close and
// the unload return at once. A host that paces its bulk output by the pending count reaches a
// slow reader with every byte in order.
//   KIV_PACED_MB (default 6), KIV_PACED_READ_KBS (default 500 natively, 200 under Wine): the
//   bulk write and how fast its reader reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/scenarios/ipgate/steady_send_buffer.h"
#include "tests/support/driver_host.h"
#include "tests/support/loopback_caller.h"
#include "tests/support/port_config.h"

using testsupport::kUnderWine;
using testsupport::LoopbackCaller;

namespace {

constexpr int32_t kPort = 11;
using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

int envOr(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A caller at the callsign prompt who types "a" and BS without end, so that every byte it
// sends is echoed ("a", then "\b \b"), with a small receive buffer; it reads its echoes at
// `readBytesPerSecond`, or never (0).
class EchoAttacker {
public:
    EchoAttacker(uint16_t tcp, int readBytesPerSecond) : rate_(readBytesPerSecond) {
        connected_ = caller_.connect(tcp, testsupport::ReceiveBuffer{2048});
        thread_ = std::thread([this] { run(); });
    }
    ~EchoAttacker() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        if (!connected_) return;
        std::string typing;
        for (int i = 0; i < 512; ++i) typing += "a\b";
        auto nextRead = Clock::now();
        while (!stop_) {
            if (caller_.offer(typing) < 0) return; // the port has ended the connection
            if (rate_ > 0 && Clock::now() >= nextRead) {
                caller_.receiveSome(static_cast<size_t>(std::min(4096, rate_ / 10)), 0);
                if (caller_.closed()) return;
                nextRead += std::chrono::milliseconds(100);
            }
            pause(1);
        }
    }
    LoopbackCaller caller_;
    bool connected_ = false;
    int rate_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Echo times of a logged-in caller who types one character and its erasure at a time.
struct EchoTimes {
    std::vector<long> ms;
    bool allEchoed = true;
    bool done = false; // what it waited for came
    long max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    long median() const {
        if (ms.empty()) return 0;
        std::vector<long> v = ms;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

// Probes until `done` holds (at most a minute), and for `moreMs` after that.
EchoTimes probeEchoes(LoopbackCaller& c, const std::function<bool()>& done, int moreMs) {
    EchoTimes t;
    auto end = Clock::now() + std::chrono::seconds(60);
    bool over = false;
    while (Clock::now() < end) {
        if (!over && done()) {
            over = true;
            end = Clock::now() + std::chrono::milliseconds(moreMs);
        }
        auto at = Clock::now();
        if (!c.send("x\b") || !c.sees("x\b \b", 30000)) {
            t.allEchoed = false;
            return t;
        }
        t.ms.push_back(msSince(at));
        t.done = over;
        pause(20);
    }
    return t;
}

class SlowReaders : public ::testing::Test {
protected:
    SlowReaders() {
        host.answer = [](const char*) -> std::intptr_t { return 1; }; // ask for the password, then admit
    }
    void TearDown() override {
        if (open_) host.close(kPort);
        if (descriptorsBefore >= 0) {
            EXPECT_EQ(descriptorsBefore, testsupport::openDescriptors()) << "left behind";
        }
    }
    void openPort(int32_t channels) {
        ASSERT_TRUE(host.load());
        host.clearEvents();
        tcp = testsupport::freeTcpPort();
        ASSERT_EQ(1, host.open(kPort, testsupport::telnetConfig(tcp, channels, "N0BBS")));
        open_ = true;
    }
    void closePort() {
        EXPECT_EQ(1, host.close(kPort));
        open_ = false;
    }
    // Logs a caller in as `call` (the host admits everyone) on `channel`.
    bool logIn(LoopbackCaller& c, const std::string& call, int32_t channel) {
        if (!c.connect(tcp, testsupport::ReceiveBuffer{2048}) || !c.sees("Callsign : ")) return false;
        c.send(call + "\rsecret\r");
        return host.waitForText("(" + std::to_string(channel) + ") CONNECTED to " + call) && c.sees("******\r\n");
    }
    // Callers who left during the login ("DISCONNECTED fm " with no callsign yet).
    int departuresInLogin() {
        int n = 0;
        for (const std::string& t : host.commandTexts())
            if (t.size() > 4 && t.compare(t.size() - 4, 4, " fm ") == 0) ++n;
        return n;
    }

    // A copy of its own with the default settings: the callers it ends are logged in ipgate.log
    // beside the copy, which goes when the test ends, not beside the build's ipgate.dll.
    testsupport::DriverHost host{"ipgate.dll", "ipgate.ini", ""};
    uint16_t tcp = 0;
    bool open_ = false;
    const long descriptorsBefore = testsupport::openDescriptors();
};

// The attack with one caller who never reads, one who reads 250 bytes a second, three who
// never read: the well-behaved caller's echo stays prompt all along (the bound only tells a
// frozen port, which took 17 to 30 s an echo), and each attacker's channel ends.
TEST_F(SlowReaders, EchoAttackBesideAWellBehavedCaller) {
    struct Case {
        const char* name;
        std::vector<int> readRates;
    };
    const Case cases[] = {{"never reads", {0}}, {"reads 250 B/s", {250}}, {"three never read", {0, 0, 0}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        openPort(8);
        LoopbackCaller good;
        ASSERT_TRUE(logIn(good, "GOOD", 1));
        {
            std::vector<std::unique_ptr<EchoAttacker>> attackers;
            for (int rate : k.readRates) attackers.emplace_back(new EchoAttacker(tcp, rate));
            const int count = static_cast<int>(k.readRates.size());
            // Echoes all through the attack, until every attacker's channel has ended.
            EchoTimes during = probeEchoes(
                good, [&] { return departuresInLogin() == count; }, 300);
            std::printf("%s: echo beside the attack median %ld ms, max %ld ms (%zu echoes)\n", k.name, during.median(),
                        during.max(), during.ms.size());
            EXPECT_TRUE(during.allEchoed);
            EXPECT_LT(during.max(), 1000);
            EXPECT_TRUE(during.done) << departuresInLogin() << " of " << count << " attackers ended";
        }
        good.hangUp();
        closePort();
    }
}

// The close, and the unload with the port open, in the middle of the attack, while the host's
// output to a logged-in caller who never reads fills its queue: both return within a pass
// (the bound tells a port that waits for a caller, which took up to 25 s).
TEST_F(SlowReaders, CloseAndUnloadDuringTheAttackReturnAtOnce) {
    for (bool unload : {false, true}) {
        SCOPED_TRACE(unload ? "unload" : "close");
        openPort(8);
        LoopbackCaller stuck;
        ASSERT_TRUE(logIn(stuck, "STUCK", 1));
        std::vector<std::unique_ptr<EchoAttacker>> attackers;
        for (int rate : {0, 0, 0, 250}) attackers.emplace_back(new EchoAttacker(tcp, rate));

        long slowestWrite = 0, took = 0;
        host.onHostThread([&] {
            std::string block(256, 'y');
            for (int i = 0; i < 32768; ++i) { // 8 MB: more than the system and the queue take
                auto at = Clock::now();
                host.write(kPort, KIV_KIND_DATA, 1, block.data(), 256, nullptr);
                slowestWrite = std::max(slowestWrite, msSince(at));
            }
        });
        pause(500);
        host.onHostThread([&] {
            auto at = Clock::now();
            if (unload)
                host.unload();
            else
                host.close(kPort);
            took = msSince(at);
        });
        open_ = false;
        std::printf("%s during the attack: %ld ms; slowest of 32768 writes to a caller who never reads: %ld ms\n",
                    unload ? "unload" : "close", took, slowestWrite);
        EXPECT_LT(took, 2000);
        EXPECT_LT(slowestWrite, 1000);
        // What the system still holds for the caller comes first, however slowly a loaded machine
        // passes it on: the end is waited for, not timed.
        EXPECT_TRUE(stuck.closedByPeer(60000));
        attackers.clear();
    }
}

// The host writes megabytes to a caller who reads steadily but slowly, pacing itself by the
// pending count as mailbox hosts do: no byte is lost or out of order, the count rises with the
// queue and comes back to 0 once the caller has everything. Under Wine the system's buffers of
// the port's socket grow to take about 2 MB before anything waits in the queue, and a host on a
// busy machine writes about 0.5 MB/s: 6 MB and a reader of 200 KB/s make the queue fill all
// the same.
TEST_F(SlowReaders, PacedBulkWriteReachesASlowReaderWhole) {
    const long total = envOr("KIV_PACED_MB", 6) * 1024L * 1024L;
    const int readRate = envOr("KIV_PACED_READ_KBS", kUnderWine ? 200 : 500) * 1024;
    openPort(2);
    LoopbackCaller slow;
    ASSERT_TRUE(logIn(slow, "SLOW", 1));
    host.readOnNotify(false); // the host reads its events itself, on the thread that writes
    ASSERT_TRUE(holdSendBufferSteady(kPort, 1));

    // The caller starts reading once the queue has filled to the pace (or everything is
    // written), so that the count passes it however fast this machine writes and reads. It
    // waits less than the send limit, after which the port would end a caller who takes nothing.
    std::atomic<bool> queueFilled{false};
    std::string got;
    std::thread caller([&] {
        for (int waited = 0; waited < 20000 && !queueFilled; waited += 10) pause(10);
        auto next = Clock::now();
        while (static_cast<long>(got.size()) < total) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(100);
            std::string part = slow.receiveBytes(static_cast<size_t>(readRate / 10), 10000);
            if (part.empty()) return;
            got += part;
        }
    });

    // Blocks of 256 bytes without line ends, each numbered, so that a lost or moved block shows.
    auto blockOf = [](long i) {
        char b[257];
        std::snprintf(b, sizeof b, "%010ld", i);
        std::memset(b + 10, 'a' + static_cast<int>(i % 26), 246);
        return std::string(b, 256);
    };
    int32_t pending = 0, highest = 0, last = -1;
    bool lost = false;
    auto readEvents = [&] {
        testsupport::HostEvent e;
        while (host.read(kPort, e)) {
            if (e.kind == KIV_KIND_STATUS && e.channel == 1) {
                pending = last = e.status().pendingFrames;
                highest = std::max(highest, pending);
            }
            if (e.kind == KIV_KIND_COMMAND && e.data.find("DISCONNECTED") != std::string::npos) lost = true;
        }
    };
    const int32_t paceAbove = 2000; // 500 KB waiting: half of what the queue holds
    auto started = Clock::now();
    long next = 0;
    while (next * 256 < total && !lost) {
        host.onHostThread([&] { // in turns, so that the host's thread also serves its messages
            for (int n = 0; n < 200 && next * 256 < total && !lost; ++n) {
                readEvents();
                if (pending > paceAbove) {
                    queueFilled = true;
                    break;
                }
                std::string b = blockOf(next++);
                host.write(kPort, KIV_KIND_DATA, 1, b.data(), 256, nullptr);
            }
        });
        if (pending > paceAbove) pause(5);
    }
    queueFilled = true;
    caller.join();
    // The worker reports the emptied queue at its next pass.
    for (int waited = 0; waited < 3000 && last != 0; waited += 10) {
        pause(10);
        host.onHostThread(readEvents);
    }
    std::printf("paced write of %ld bytes to a reader of %d B/s: %ld ms, highest pending count %d\n", total, readRate,
                msSince(started), highest);
    EXPECT_FALSE(lost) << "the channel was ended";
    ASSERT_EQ(total, static_cast<long>(got.size()));
    for (long i = 0; i * 256 < total; ++i)
        if (got.compare(static_cast<size_t>(i) * 256, 256, blockOf(i)) != 0) FAIL() << "block " << i << " differs";
    EXPECT_GT(highest, paceAbove / 2) << "the count follows the queue";
    EXPECT_EQ(0, last) << "the last report after the queue emptied";
}

} // namespace
