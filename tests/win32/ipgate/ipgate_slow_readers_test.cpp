// ipgate.dll under Wine against callers who do not read what the port sends them, or read it
// slowly: a well-behaved caller beside them keeps its prompt echo, their channels end, the
// close and the unload return at once, and a host that paces its bulk output by the pending
// count reaches a slow reader with every byte in order.
//   KIV_PACED_MB (default 6), KIV_PACED_READ_KBS (default 200): the bulk write and how fast
//   its reader reads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tests/win32/ipgate/ipgate_fixture.h"

using namespace ipgatetest;
using testsupport::TcpClient;

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

int envOr(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// A caller at the callsign prompt who types "a" and BS without end (each byte is echoed) with
// a small receive buffer, and reads its echoes at `readBytesPerSecond`, or never (0).
class EchoAttacker {
public:
    EchoAttacker(uint16_t tcp, int readBytesPerSecond) : rate_(readBytesPerSecond) {
        testsupport::startWinsock();
        s_ = socket(AF_INET, SOCK_STREAM, 0);
        int small = 2048;
        setsockopt(s_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(tcp);
        connected_ = ::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        thread_ = std::thread([this] { run(); });
    }
    ~EchoAttacker() {
        stop_ = true;
        thread_.join();
        closesocket(s_);
    }

private:
    void run() {
        if (!connected_) return;
        u_long nonBlocking = 1;
        ioctlsocket(s_, FIONBIO, &nonBlocking);
        std::string typing;
        for (int i = 0; i < 512; ++i) typing += "a\b";
        auto nextRead = Clock::now();
        while (!stop_) {
            int n = send(s_, typing.data(), static_cast<int>(typing.size()), 0);
            if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return; // ended by the port
            if (rate_ > 0 && Clock::now() >= nextRead) {
                char buf[4096];
                int want = std::min(static_cast<int>(sizeof buf), rate_ / 10);
                if (recv(s_, buf, want, 0) == 0) return;
                nextRead += std::chrono::milliseconds(100);
            }
            Sleep(1);
        }
    }
    SOCKET s_;
    bool connected_ = false;
    int rate_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Connects with a small receive buffer: the system then holds little of what the port sends.
bool connectReadingLittle(TcpClient& c, uint16_t tcp) {
    testsupport::startWinsock();
    c.s = socket(AF_INET, SOCK_STREAM, 0);
    int small = 2048;
    setsockopt(c.s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(tcp);
    return ::connect(c.s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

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
EchoTimes probeEchoes(TcpClient& c, const std::function<bool()>& done, int moreMs) {
    EchoTimes t;
    auto end = Clock::now() + std::chrono::seconds(60);
    bool over = false;
    while (Clock::now() < end) {
        if (!over && done()) {
            over = true;
            end = Clock::now() + std::chrono::milliseconds(moreMs);
        }
        auto at = Clock::now();
        c.send("x\b");
        if (c.receiveUntil("x\b \b", 30000).find("x\b \b") == std::string::npos) {
            t.allEchoed = false;
            return t;
        }
        t.ms.push_back(msSince(at));
        t.done = over;
        Sleep(20);
    }
    return t;
}

class SlowReaders : public PortFixture {
protected:
    // Callers who left during the login ("DISCONNECTED fm " with no callsign yet).
    int departuresInLogin() {
        int n = 0;
        for (const std::string& t : commandTexts())
            if (t.size() > 4 && t.compare(t.size() - 4, 4, " fm ") == 0) ++n;
        return n;
    }
    int32_t channelOf(const std::string& call) {
        for (const Event& e : host->window().events())
            if (e.kind == KIV_KIND_COMMAND && e.data.find(") CONNECTED to " + call) != std::string::npos)
                return std::atoi(e.data.c_str() + 1);
        return 0;
    }
};

// One caller who never reads, one who reads 250 bytes a second, three who never read: the
// well-behaved caller's echo stays prompt (the bound only tells a frozen port, which took 17 to
// 30 s an echo), and every attacker's channel ends.
TEST_F(SlowReaders, EchoAttackBesideAWellBehavedCaller) {
    struct Case {
        const char* name;
        std::vector<int> readRates;
    };
    const Case cases[] = {{"never reads", {0}}, {"reads 250 B/s", {250}}, {"three never read", {0, 0, 0}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        host->window().clear();
        openPort(8);
        TcpClient good;
        ASSERT_TRUE(logIn(good, "good", 1));
        {
            std::vector<std::unique_ptr<EchoAttacker>> attackers;
            for (int rate : k.readRates) attackers.emplace_back(new EchoAttacker(tcp, rate));
            const int count = static_cast<int>(k.readRates.size());
            // Echoes all through the attack, until every attacker's channel has ended.
            EchoTimes during = probeEchoes(
                good, [&] { return departuresInLogin() == count; }, 300);
            const bool ended = during.done;
            std::printf("%s: echo beside the attack median %ld ms, max %ld ms (%zu echoes)\n", k.name, during.median(),
                        during.max(), during.ms.size());
            EXPECT_TRUE(during.allEchoed);
            EXPECT_LT(during.max(), 1000);
            EXPECT_TRUE(ended) << departuresInLogin() << " of " << count << " attackers ended";
        }
        closePort();
    }
}

// The close, and the unload with the port open, in the middle of the attack, while the host's
// output to a logged-in caller who never reads fills its queue: both return within a pass
// (the bound tells a port that waits for a caller, which took up to 25 s).
TEST_F(SlowReaders, CloseAndUnloadDuringTheAttackReturnAtOnce) {
    for (bool unload : {false, true}) {
        SCOPED_TRACE(unload ? "unload" : "close");
        if (!dll.module) {
            ASSERT_TRUE(dll.load("ipgate.dll"));
        }
        host->window().clear();
        openPort(8);
        TcpClient stuck;
        ASSERT_TRUE(connectReadingLittle(stuck, tcp));
        stuck.receiveUntil("Callsign : ", 8000);
        stuck.send("STUCK\rsecret\r");
        ASSERT_TRUE(waitForText("(1) CONNECTED to STUCK"));
        std::vector<std::unique_ptr<EchoAttacker>> attackers;
        for (int rate : {0, 0, 0, 250}) attackers.emplace_back(new EchoAttacker(tcp, rate));

        long slowestWrite = 0, took = 0;
        host->run([&] {
            std::string block(256, 'y');
            for (int i = 0; i < 32768; ++i) { // 8 MB: more than the system and the queue take
                auto at = Clock::now();
                dll.write(kPort, KIV_KIND_DATA, 1, block.data(), 256, nullptr);
                slowestWrite = std::max(slowestWrite, msSince(at));
            }
        });
        Sleep(500);
        host->run([&] {
            auto at = Clock::now();
            if (unload)
                dll.unload();
            else
                dll.close(kPort);
            took = msSince(at);
        });
        open_ = false;
        std::printf("%s during the attack: %ld ms; slowest of 32768 writes to a caller who never reads: %ld ms\n",
                    unload ? "unload" : "close", took, slowestWrite);
        EXPECT_LT(took, 2000);
        EXPECT_LT(slowestWrite, 1000);
        EXPECT_TRUE(stuck.closedByPeer(10000));
        attackers.clear();
    }
}

// The host writes megabytes to a caller who reads steadily but slowly, pacing itself by the
// pending count: no byte is lost or out of order, the count rises with the queue and comes back
// to 0 once the caller has everything. Under Wine the system's buffers of the port's socket
// grow to take about 2 MB before anything waits in the queue, and a host on a busy machine
// writes about 0.5 MB/s: 6 MB and a reader of 200 KB/s make the queue fill all the same.
TEST_F(SlowReaders, PacedBulkWriteReachesASlowReaderWhole) {
    const long total = envOr("KIV_PACED_MB", 6) * 1024L * 1024L;
    const int readRate = envOr("KIV_PACED_READ_KBS", 200) * 1024;
    openPort(2);
    TcpClient slow;
    ASSERT_TRUE(connectReadingLittle(slow, tcp));
    slow.receiveUntil("Callsign : ", 8000);
    slow.send("slow\rsecret\r");
    ASSERT_TRUE(waitForText("(1) CONNECTED to SLOW"));
    slow.receiveUntil("******\r\n", 8000);
    host->window().readEvents = false; // the host reads its events itself, on the thread that writes

    std::string got;
    std::thread caller([&] {
        auto next = Clock::now();
        while (static_cast<long>(got.size()) < total) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(100);
            std::string part = slow.receive(static_cast<size_t>(readRate / 10), 10000);
            if (part.empty()) return;
            got += part;
        }
    });

    auto blockOf = [](long i) {
        char b[257];
        std::snprintf(b, sizeof b, "%010ld", i);
        std::memset(b + 10, 'a' + static_cast<int>(i % 26), 246);
        return std::string(b, 256);
    };
    int32_t pending = 0, highest = 0, last = -1;
    bool lost = false;
    auto readEvents = [&] {
        int32_t port = kPort, kind, channel, length;
        char data[256];
        KivFrameHeader header;
        while (dll.read(&port, &kind, &channel, data, &length, &header)) {
            if (kind == KIV_KIND_STATUS && channel == 1) {
                KivChannelStatus s;
                std::memcpy(&s, data, sizeof s);
                pending = last = s.pendingFrames;
                highest = std::max(highest, pending);
            }
            if (kind == KIV_KIND_COMMAND && std::strstr(data, "DISCONNECTED")) lost = true;
        }
    };
    const int32_t paceAbove = 2000; // 500 KB waiting: half of what the queue holds
    auto started = Clock::now();
    long next = 0;
    while (next * 256 < total && !lost) {
        host->run([&] { // in turns, so that the host's thread also serves its messages
            for (int n = 0; n < 200 && next * 256 < total && !lost; ++n) {
                readEvents();
                if (pending > paceAbove) break;
                std::string b = blockOf(next++);
                dll.write(kPort, KIV_KIND_DATA, 1, b.data(), 256, nullptr);
            }
        });
        if (pending > paceAbove) Sleep(5);
    }
    caller.join();
    for (int waited = 0; waited < 3000 && last != 0; waited += 10) {
        Sleep(10);
        host->run(readEvents);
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
