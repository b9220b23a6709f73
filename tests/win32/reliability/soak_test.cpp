// Soak under Wine: ipgate.dll loaded by a host with a real window; thousands of callers
// connect, log in, exchange lines and leave. Every line reaches the host once and in order,
// and the process ends with the handles it started with.
//   KIV_SOAK_CYCLES (default 10000) visits, KIV_SOAK_CALLERS (default 8) callers at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/win32/reliability/ledger_host.h"

using namespace reliability;

namespace {
int envOr(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}
} // namespace

// The soak's handle check rests on this count; under Wine it must follow sockets and events.
TEST(HandleCount, FollowsSocketsAndEvents) {
    testsupport::startWinsock();
    long before = processHandles();
    ASSERT_GT(before, 0);
    std::vector<SOCKET> socks;
    for (int i = 0; i < 10; ++i) socks.push_back(socket(AF_INET, SOCK_STREAM, 0));
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(before + 11, processHandles());
    for (SOCKET s : socks) closesocket(s);
    CloseHandle(event);
    EXPECT_EQ(before, processHandles());
}

TEST(Soak, ConnectLoginExchangeLeaveCyclesUnderWine) {
    const int cycles = envOr("KIV_SOAK_CYCLES", 10000);
    const int callers = envOr("KIV_SOAK_CALLERS", 8);
    // Every caller comes from 127.0.0.1, `callers` of them in the login at once.
    testsupport::DriverCopy copy("ipgate.dll", "ipgate.ini", "max_logins_per_address = 0\n");
    ASSERT_TRUE(copy.ready());
    testsupport::DriverDll dll;
    ASSERT_TRUE(dll.load(copy.path().c_str()));
    LedgerHost host(&dll);
    const uint16_t tcp = testsupport::freeTcpPort();
    KivPortConfig config{};
    config.tcpPort = tcp;
    // Spare channels: a caller that leaves and calls again at once may be taken in before the
    // worker has seen its last connection end, and would be turned away as "no more channel".
    config.channelCount = 2 * callers;
    std::strcpy(config.callsign, "N0BBS");

    // A short round first, so that what stays made for good once used (the socket library's
    // own handles, the thread runtime's) does not count as growth.
    std::atomic<int> failures{0};
    auto round = [&](int first, int count) {
        std::vector<std::thread> threads;
        for (int who = 0; who < callers; ++who) {
            threads.emplace_back([&, who] {
                for (int cycle = first + who; cycle < first + count; cycle += callers) {
                    std::string fault = visit(tcp, host.ledger, "C" + std::to_string(cycle), 3);
                    if (!fault.empty() && failures++ < 5) ADD_FAILURE() << "cycle " << cycle << ": " << fault;
                }
            });
        }
        for (auto& t : threads) t.join();
        host.ledger.waitFor([&] { return host.ledger.disconnects == count; });
    };
    int32_t rc = 0;
    host.run([&] { rc = dll.open(1, host.hwnd(), &config); });
    ASSERT_EQ(1, rc);
    round(cycles, 2 * callers);
    host.run([&] { rc = dll.close(1); });
    ASSERT_EQ(1, rc);
    host.ledger.clear();
    const long handlesBefore = processHandles();
    host.run([&] { rc = dll.open(1, host.hwnd(), &config); });
    ASSERT_EQ(1, rc);

    auto start = std::chrono::steady_clock::now();
    round(0, cycles);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    host.run([&] { rc = dll.close(1); });
    EXPECT_EQ(1, rc);

    EXPECT_EQ(0, failures.load());
    {
        std::lock_guard<std::mutex> g(host.ledger.m);
        EXPECT_FALSE(host.ledger.dataBeforeLogin);
        EXPECT_EQ(cycles, host.ledger.disconnects) << "every departure reported once";
        for (auto& [call, count] : host.ledger.connectedCount) EXPECT_EQ(1, count) << call;
    }
    const long handlesAfter = processHandles();
    EXPECT_EQ(handlesBefore, handlesAfter) << "handles left behind";
    std::printf("soak under Wine: %d cycles in %.1f s (%.0f cycles/s), handles %ld -> %ld\n", cycles, seconds,
                cycles / seconds, handlesBefore, handlesAfter);
    host.run([&] { dll.unload(); }); // before the copy is removed
}
