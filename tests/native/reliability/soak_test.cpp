// Soak: thousands of callers connect, log in, exchange lines and leave, against one port.
// Every line must reach the host once and in order, and the port must end with the
// descriptors and heap it started with.
//   KIV_SOAK_CYCLES (default 10000) visits, KIV_SOAK_CALLERS (default 8) callers at a time.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kivdrv.h"
#include "tests/native/reliability/reliability_support.h"
#include "tests/support/native_settings.h"

using namespace reliability;

TEST(Soak, ConnectLoginExchangeLeaveCycles) {
    const int cycles = envOr("KIV_SOAK_CYCLES", 10000);
    const int callers = envOr("KIV_SOAK_CALLERS", 8);
    const int linesPerCycle = 3;

    SilentHost host; // asks for the password, then admits
    // Every caller comes from 127.0.0.1, `callers` of them in the login at once.
    testsupport::SettingsBeside settings("ipgate.ini", "max_logins_per_address = 0\n");
    uint16_t tcp = freeTcpPort();
    KivPortConfig config{};
    config.tcpPort = tcp;
    // Spare channels: a caller that leaves and calls again at once may be taken in before the
    // worker has seen its last connection end, and would be turned away as "no more channel".
    config.channelCount = 2 * callers;
    std::strcpy(config.callsign, "N0BBS");

    // Warm up once so that lazily made buffers do not count as growth.
    const int fdsBefore = openDescriptors();
    ASSERT_EQ(1, OpenKivDriver(1, host.window(), &config));
    ASSERT_EQ(1, CloseKivDriver(1));
    const size_t heapBefore = mallinfo2().uordblks;
    ASSERT_EQ(1, OpenKivDriver(1, host.window(), &config));

    HostLedger ledger;
    std::atomic<int> failures{0};
    auto start = std::chrono::steady_clock::now();
    {
        EventReader reader(1, ledger);
        std::vector<std::thread> threads;
        for (int who = 0; who < callers; ++who) {
            threads.emplace_back([&, who] {
                for (int cycle = who; cycle < cycles; cycle += callers) {
                    std::string fault = visit(tcp, ledger, "C" + std::to_string(cycle), linesPerCycle);
                    if (!fault.empty() && failures++ < 5) ADD_FAILURE() << "cycle " << cycle << ": " << fault;
                }
            });
        }
        for (auto& t : threads) t.join();
        ledger.waitFor([&] { return ledger.disconnects == cycles; });
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(1, CloseKivDriver(1));

    EXPECT_EQ(0, failures.load());
    EXPECT_FALSE(ledger.dataBeforeLogin) << "data on a channel before its login";
    EXPECT_EQ(cycles, ledger.disconnects) << "every departure reported once";
    for (auto& [call, count] : ledger.connectedCount) EXPECT_EQ(1, count) << call;
    EXPECT_EQ(fdsBefore, openDescriptors()) << "descriptors left behind";
    ledger.callOnChannel.clear();
    ledger.dataByCall.clear();
    ledger.connectedCount.clear();
    ledger.disconnectedCount.clear();
    malloc_trim(0);
    const size_t heapAfter = mallinfo2().uordblks;
    EXPECT_LT(heapAfter, heapBefore + 256 * 1024) << "heap grew from " << heapBefore << " to " << heapAfter;
    std::printf("soak: %d cycles in %.1f s (%.0f cycles/s), heap %zu -> %zu bytes, descriptors %d -> %d\n", cycles,
                seconds, cycles / seconds, heapBefore, heapAfter, fdsBefore, openDescriptors());
}
