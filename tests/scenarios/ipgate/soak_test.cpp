// Soak, natively and under Wine: thousands of callers connect, log in, exchange lines and leave,
// against one port. Every line reaches the host once and in order, every arrival and departure
// is reported once, and the process ends with the descriptors or handles (and natively the
// heap) it started with.
//   KIV_SOAK_CYCLES (default 10000) visits, KIV_SOAK_CALLERS (default 8) callers at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/scenarios/ipgate/process_resources.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_ledger.h"
#include "tests/support/loopback_caller.h"
#include "tests/support/port_config.h"

namespace {

int envOr(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

TEST(Soak, ConnectLoginExchangeLeaveCycles) {
    const int cycles = envOr("KIV_SOAK_CYCLES", 10000);
    const int callers = envOr("KIV_SOAK_CALLERS", 8);
    const char* mode = testsupport::kUnderWine ? "under Wine" : "natively";

    // Every caller comes from 127.0.0.1, `callers` of them in the login at once; the channels
    // alone bound the logins under way.
    testsupport::DriverHost host("ipgate.dll", "ipgate.ini",
                                 "max_logins_per_address = 0\nmax_logins_in_progress = 0\n");
    ASSERT_TRUE(host.loaded());
    testsupport::HostLedger ledger;
    host.answer = [](const char*) -> std::intptr_t { return 1; }; // ask for the password, then admit
    host.onEvent = [&](const testsupport::HostEvent& e) { ledger.record(e.kind, e.channel, e.data); };
    host.keepEvents(false); // the ledger keeps what counts; the events would be heap growth
    // Spare channels: a caller that leaves and calls again at once may be taken in before the
    // worker has seen its last connection end, and would be turned away as "no more channel".
    const KivPortConfig config = testsupport::telnetConfig(testsupport::freeTcpPort(), 2 * callers, "N0BBS");

    std::atomic<int> failures{0};
    auto round = [&](int first, int count) {
        std::vector<std::thread> threads;
        for (int who = 0; who < callers; ++who) {
            threads.emplace_back([&, who] {
                for (int cycle = first + who; cycle < first + count; cycle += callers) {
                    std::string fault = testsupport::visit(config.tcpPort, ledger, "C" + std::to_string(cycle), 3);
                    if (!fault.empty() && failures++ < 5) ADD_FAILURE() << "cycle " << cycle << ": " << fault;
                }
            });
        }
        for (auto& t : threads) t.join();
        ledger.waitFor([&] { return ledger.disconnects == count; });
    };

    // A short round first, so that what stays made for good once used (lazily made buffers, the
    // socket library's own handles, the thread runtime's) does not count as growth.
    ASSERT_EQ(1, host.open(1, config));
    round(cycles, 2 * callers);
    ASSERT_EQ(1, host.close(1));
    ledger.clear();
    const ProcessResources before = measureProcessResources();

    ASSERT_EQ(1, host.open(1, config));
    auto start = std::chrono::steady_clock::now();
    round(0, cycles);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(1, host.close(1));

    EXPECT_EQ(0, failures.load());
    {
        std::lock_guard<std::mutex> g(ledger.m);
        EXPECT_FALSE(ledger.dataBeforeLogin) << "data on a channel before its login";
        EXPECT_EQ(cycles, ledger.disconnects) << "every departure reported once";
        for (auto& [call, count] : ledger.connectedCount) EXPECT_EQ(1, count) << call;
    }
    ledger.clear(); // what the test itself kept is not the driver's
    const ProcessResources after = measureProcessResources();
    EXPECT_EQ(before.handles, after.handles) << "descriptors or handles left behind";
    if (before.heapBytes >= 0) {
        EXPECT_LT(after.heapBytes, before.heapBytes + 256 * 1024)
            << "heap grew from " << before.heapBytes << " to " << after.heapBytes;
    }
    const std::string heap = before.heapBytes < 0 ? std::string()
                                                  : ", heap " + std::to_string(before.heapBytes) + " -> " +
                                                        std::to_string(after.heapBytes) + " bytes";
    std::printf("soak %s: %d cycles in %.1f s (%.0f cycles/s), handles %ld -> %ld%s\n", mode, cycles, seconds,
                cycles / seconds, before.handles, after.handles, heap.c_str());
}

} // namespace
