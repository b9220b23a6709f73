// Host commands and writes racing a busy worker: callers logging in, typing and leaving,
// outgoing links opening and failing, while the host's thread writes, connects, disconnects
// and reads events. Run in the ThreadSanitizer build, where any unguarded access fails it.
#include <atomic>
#include <random>

#include "tests/native/ipgate/telnet_fixture.h"

using namespace telnettest;

namespace {

// Runs for a fixed four seconds with six caller threads, one station thread and the test thread
// itself, which issues the host's commands. The threads meet mainly at the port under test; on the
// test's side they share the stop flag and two counters, all atomic. The recorded events are
// checked only once the threads have been joined and the port closed.
constexpr int kChannels = 8;
constexpr auto kRunFor = std::chrono::seconds(4);

TEST_F(TelnetPort, HostCommandsAndWritesAgainstABusyWorker) {
    openPort(kChannels);
    std::atomic<bool> stop{false};
    std::atomic<int> logins{0}, lines{0};

    std::vector<std::thread> callers;
    for (int id = 0; id < 6; ++id) {
        callers.emplace_back([&, id] {
            // Seeding with the id gives each caller its own sequence of choices, the same in each
            // run; only the interleaving differs.
            std::mt19937 rng(static_cast<unsigned>(id));
            while (!stop) {
                Caller c;
                if (!c.connect(tcp)) continue;
                // A missing prompt is no failure here: the caller is destroyed and the loop tries
                // again with a new one.
                if (c.receiveUntil("Callsign : ", 500).find("Callsign : ") == std::string::npos) continue;
                int how = static_cast<int>(rng() % 4);
                if (how == 0) {
                    c.send("half"); // leaves mid-login
                    continue;
                }
                c.send("s" + std::to_string(id) + "\r\nsecret\r\n");
                if (c.receiveUntil("******\r\n", 1000).find("******") == std::string::npos) continue;
                ++logins;
                for (int i = 0; i < 20 && !stop; ++i) {
                    c.send("line " + std::to_string(i) + "\r\n\b\bxx" + std::string(rng() % 300, 'z'));
                    // Silence alone does not end the session; the peer must also have closed.
                    if (c.receiveFor(5).empty() && c.closedByPeer(1)) break;
                    ++lines;
                }
            }
        });
    }

    LoopbackStation station;
    std::thread stationThread([&] {
        std::vector<std::unique_ptr<Caller>> peers; // the last few links, the oldest hung up
        while (!stop) {
            std::unique_ptr<Caller> p(new Caller);
            if (station.accept(*p, 20)) {
                p->send("hello from the station\r");
                peers.push_back(std::move(p));
            }
            if (peers.size() > 3) peers.erase(peers.begin());
        }
    });

    const uint16_t nobody = freeTcpPort();
    std::mt19937 rng(42);
    auto end = std::chrono::steady_clock::now() + kRunFor;
    int ops = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Nine values, 0 to 8: channel 0 is used as well as the eight that were opened.
        int32_t ch = static_cast<int32_t>(rng() % (kChannels + 1));
        // Of eight equal draws, three write, one links to the station, one to the dead port, one
        // disconnects, and 6 and 7 read status and events.
        switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
            write(ch, "from the mailbox\r" + std::string(rng() % 200, 'm'), static_cast<int32_t>(rng()));
            break;
        case 3:
            command(ch, "C w" + std::to_string(ch) + " 127.0.0.1 " + std::to_string(station.port()));
            break;
        case 4:
            command(ch, "C dead 127.0.0.1 " + std::to_string(nobody));
            break;
        case 5:
            command(ch, "D");
            break;
        default: {
            int32_t v = 0;
            StatKivDriver(kPort, KIV_STAT_MAX_FRAME, 0, &v, 0);
            drain();
            break;
        }
        }
        ++ops;
        if (ops % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    // The loops end only on stop, so it must be set before these joins. The last drain follows the
    // close so that events raised while closing are checked too.
    for (auto& t : callers) t.join();
    stationThread.join();
    closePort();
    drain();

    // Without these two, a run in which nobody got in would pass.
    EXPECT_GT(logins.load(), 0);
    EXPECT_GT(lines.load(), 0);
    for (const Event& e : events) {
        EXPECT_GE(e.channel, 0);
        EXPECT_LE(e.channel, kChannels);
        EXPECT_LE(e.data.size(), 256u);
        if (e.kind == KIV_KIND_STATUS) {
            EXPECT_EQ(24u, e.data.size());
        }
        if (e.kind == KIV_KIND_COMMAND && e.data[0] == '(') {
            // find gives 0 only for a prefix: an event on channel 3 must begin with "(3) ".
            EXPECT_EQ(0u, e.data.find("(" + std::to_string(e.channel) + ") ")) << e.data;
        }
    }
}

} // namespace
