// Callers who do not read what the port sends them, or read it slowly, against one telnet port:
// no send of the worker and no Data write of the host may wait for them, so a well-behaved
// caller beside them keeps its prompt echo, their channels end, and the close and the unload
// return at once. A host that paces its bulk output by the pending count reaches a slow reader
// with every byte in order.
//   KIV_PACED_MB (default 6), KIV_PACED_READ_KBS (default 500): the bulk write and how fast
//   its reader reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/library_events.h"
#include "framework/port_registry.h"
#include "ipgate/telnet_port.h"
#include "kivdrv.h"
#include "platform/linux/native_seams.h"
#include "tests/native/reliability/reliability_support.h"

using namespace reliability;

namespace {

constexpr int32_t kPort = 11;
using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A caller at the callsign prompt who types "a" and BS without end, so that every byte it
// sends is echoed ("a", then "\b \b"), with a small receive buffer; it reads its echoes at
// `readBytesPerSecond`, or never (0).
class EchoAttacker {
public:
    EchoAttacker(uint16_t tcp, int readBytesPerSecond) : rate_(readBytesPerSecond) {
        fd_ = connectTo(tcp, 2048);
        thread_ = std::thread([this] { run(); });
    }
    ~EchoAttacker() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    long sent() const { return sent_; }

private:
    void run() {
        if (fd_ < 0) return;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        std::string typing;
        for (int i = 0; i < 512; ++i) typing += "a\b";
        auto nextRead = Clock::now();
        while (!stop_) {
            ssize_t n = send(fd_, typing.data(), typing.size(), MSG_NOSIGNAL);
            if (n > 0) sent_ += n;
            if (n < 0 && errno != EAGAIN) return; // the port has ended the connection
            if (rate_ > 0 && Clock::now() >= nextRead) {
                char buf[4096];
                size_t want = std::min(sizeof buf, static_cast<size_t>(rate_ / 10));
                if (recv(fd_, buf, want, 0) == 0) return;
                nextRead += std::chrono::milliseconds(100);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    int fd_;
    int rate_;
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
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
EchoTimes probeEchoes(int fd, const std::function<bool()>& done, int moreMs) {
    EchoTimes t;
    auto end = Clock::now() + std::chrono::seconds(60);
    bool over = false;
    while (Clock::now() < end) {
        if (!over && done()) {
            over = true;
            end = Clock::now() + std::chrono::milliseconds(moreMs);
        }
        auto at = Clock::now();
        std::string seen;
        if (!sendText(fd, "x\b") || !readUntil(fd, "x\b \b", seen, 30000)) {
            t.allEchoed = false;
            return t;
        }
        t.ms.push_back(msSince(at));
        t.done = over;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return t;
}

class SlowReaders : public ::testing::Test {
protected:
    void SetUp() override {
        plat::setNativeSocketStartup(0, 0x0101);
        fdsBefore = openDescriptors();
    }
    void TearDown() override {
        reader.reset();
        if (open_) CloseKivDriver(kPort);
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
        reader.reset(new EventReader(kPort, ledger));
    }
    ipgate::TelnetPortState* state() { return ipgate::telnetState(kiv::findPort(kPort)); }
    int busyChannels() {
        std::lock_guard<std::mutex> g(state()->channelLock);
        int n = 0;
        for (int32_t ch = 1; ch <= kiv::findPort(kPort)->channelCount; ++ch)
            n += state()->channels[ch].state != ipgate::Free;
        return n;
    }
    // A logged-in caller's descriptor (the host admits everyone).
    int logIn(const std::string& call) {
        int fd = connectTo(tcp);
        std::string seen;
        EXPECT_TRUE(readUntil(fd, "Callsign : ", seen));
        sendText(fd, call + "\rsecret\r");
        EXPECT_TRUE(ledger.waitFor([&] { return ledger.connectedCount[call] == 1; })) << call;
        EXPECT_TRUE(readUntil(fd, "******\r\n", seen));
        return fd;
    }
    int32_t channelOf(const std::string& call) {
        std::lock_guard<std::mutex> g(ledger.m);
        for (auto& [ch, c] : ledger.callOnChannel)
            if (c == call) return ch;
        return 0;
    }
    int departuresInLogin() {
        std::lock_guard<std::mutex> g(ledger.m);
        return ledger.disconnectedCount[""];
    }

    SilentHost host;
    HostLedger ledger;
    std::unique_ptr<EventReader> reader;
    uint16_t tcp = 0;
    int fdsBefore = 0;
    bool open_ = false;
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
        int good = logIn("GOOD");
        {
            std::vector<std::unique_ptr<EchoAttacker>> attackers;
            for (int rate : k.readRates) attackers.emplace_back(new EchoAttacker(tcp, rate));
            const int attackerCount = static_cast<int>(k.readRates.size());
            // Echoes all through the attack, until every attacker's channel has ended.
            EchoTimes during = probeEchoes(
                good, [&] { return departuresInLogin() == attackerCount; }, 300);
            const bool ended = during.done;
            long sent = 0;
            for (auto& a : attackers) sent += a->sent();
            std::printf("%s: echo beside the attack median %ld ms, max %ld ms (%zu echoes); attackers sent %ld "
                        "bytes before their channels ended\n",
                        k.name, during.median(), during.max(), during.ms.size(), sent);
            EXPECT_TRUE(during.allEchoed);
            EXPECT_LT(during.max(), 1000);
            EXPECT_TRUE(ended) << departuresInLogin() << " of " << attackerCount << " attackers ended";
            EXPECT_EQ(1, busyChannels());
        }
        close(good);
        reader.reset();
        ASSERT_EQ(1, CloseKivDriver(kPort));
        open_ = false;
        ledger.disconnectedCount.clear();
        ledger.connectedCount.clear();
    }
}

// The close and the unload in the middle of the attack, while the host's output to a logged-in
// caller who never reads fills its queue: both return within a pass (the bound tells a
// port that waits for a caller, which took up to 25 s).
TEST_F(SlowReaders, CloseAndUnloadDuringTheAttackReturnAtOnce) {
    for (bool unload : {false, true}) {
        SCOPED_TRACE(unload ? "unload" : "close");
        openPort(8);
        int stuck = connectTo(tcp, 2048);
        std::string seen;
        ASSERT_TRUE(readUntil(stuck, "Callsign : ", seen));
        sendText(stuck, "STUCK\rsecret\r");
        ASSERT_TRUE(ledger.waitFor([&] { return ledger.connectedCount["STUCK"] == 1; }));
        std::vector<std::unique_ptr<EchoAttacker>> attackers;
        for (int rate : {0, 0, 0, 250}) attackers.emplace_back(new EchoAttacker(tcp, rate));
        reader.reset(); // the host's thread now writes and then closes

        const int32_t ch = channelOf("STUCK");
        std::string block(256, 'y');
        long slowestWrite = 0;
        for (int i = 0; i < 32768; ++i) { // 8 MB: more than the system and the queue take
            auto at = Clock::now();
            WriteKivDriver(kPort, KIV_KIND_DATA, ch, block.data(), 256, nullptr);
            slowestWrite = std::max(slowestWrite, msSince(at));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto at = Clock::now();
        if (unload)
            kiv::onProcessDetach(nullptr, kiv::DetachKind::LibraryUnload);
        else
            EXPECT_EQ(1, CloseKivDriver(kPort));
        const long took = msSince(at);
        open_ = false;
        std::printf("%s during the attack: %ld ms; slowest of 32768 writes to a caller who never reads: %ld ms\n",
                    unload ? "unload" : "close", took, slowestWrite);
        EXPECT_LT(took, 2000);
        EXPECT_LT(slowestWrite, 1000);
        EXPECT_TRUE(closedByPeer(stuck));
        close(stuck);
        attackers.clear();
    }
}

// The host writes megabytes to a caller who reads steadily but slowly, pacing itself by the
// pending count as mailbox hosts do: no byte is lost or out of order, the count rises with the
// queue and comes back to 0 once the caller has everything.
TEST_F(SlowReaders, PacedBulkWriteReachesASlowReaderWhole) {
    const long total = envOr("KIV_PACED_MB", 6) * 1024L * 1024L;
    const int readRate = envOr("KIV_PACED_READ_KBS", 500) * 1024;
    openPort(2);
    int fd = logIn("SLOW");
    const int32_t ch = channelOf("SLOW");
    reader.reset(); // the host reads its events itself, on the thread that writes
    {
        // The send-buffer term of the count is 0 when both sizes read the same, as under
        // Windows and Wine; natively the kernel tunes the channel's size as it goes, so it is
        // fixed here and the port's reference made the same.
        std::lock_guard<std::mutex> g(state()->channelLock);
        plat::Socket s = state()->channels[ch].socket;
        ASSERT_TRUE(plat::setSendBufferSize(s, 128 * 1024) && plat::getSendBufferSize(s, &state()->sendBufferSize));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the size is asked again within a second

    std::string got;
    std::thread caller([&] {
        auto next = Clock::now();
        char buf[65536];
        while (static_cast<long>(got.size()) < total) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(100);
            size_t want = static_cast<size_t>(readRate / 10);
            while (want > 0) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 10000) <= 0) return;
                ssize_t n = recv(fd, buf, std::min(want, sizeof buf), 0);
                if (n <= 0) return;
                got.append(buf, static_cast<size_t>(n));
                want -= static_cast<size_t>(n);
            }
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
    std::atomic<bool> lost{false};
    auto readEvents = [&] {
        int32_t port = kPort, kind, channel, length;
        char data[256];
        KivFrameHeader header;
        while (ReadKivDriver(&port, &kind, &channel, data, &length, &header)) {
            if (kind == KIV_KIND_STATUS && channel == ch) {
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
    for (long i = 0; i * 256 < total && !lost; ++i) {
        readEvents();
        while (pending > paceAbove && !lost) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            readEvents();
        }
        std::string b = blockOf(i);
        WriteKivDriver(kPort, KIV_KIND_DATA, ch, b.data(), 256, nullptr);
    }
    caller.join();
    // The worker reports the emptied queue at its next pass.
    for (int waited = 0; waited < 3000 && last != 0; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        readEvents();
    }
    std::printf("paced write of %ld bytes to a reader of %d B/s: %ld ms, highest pending count %d\n", total, readRate,
                msSince(started), highest);
    EXPECT_FALSE(lost) << "the channel was ended";
    ASSERT_EQ(total, static_cast<long>(got.size()));
    for (long i = 0; i * 256 < total; ++i)
        if (got.compare(static_cast<size_t>(i) * 256, 256, blockOf(i)) != 0) FAIL() << "block " << i << " differs";
    EXPECT_GT(highest, paceAbove / 2) << "the count follows the queue";
    EXPECT_EQ(0, last) << "the last report after the queue emptied";
    close(fd);
}

} // namespace
