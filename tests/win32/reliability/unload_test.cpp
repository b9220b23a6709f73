// Unloading ipgate.dll (FreeLibrary) while two ports are open and callers are connected in
// every state: logged in with the host's data flowing to them, at the password prompt, just
// greeted. Every caller sees its connection end and the same TCP ports open again after the
// next load. Plainer rounds (load and unload alone; ports opened and closed first; ports left
// open without callers) tell whose handles stay behind.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/driver_host.h"
#include "tests/support/host_ledger.h"
#include "tests/support/port_config.h"
#include "tests/support/win32_host.h"

using testsupport::processHandles;

namespace {

enum class Scenario { LoadOnly, OpenAndClosePorts, UnloadWithPortsOpen, UnloadWithCallers };

struct Round {
    long handlesAfterUnload = 0;
    bool everyCallerSawTheEnd = true;
    bool opened = true;
};

// A host that admits every caller and keeps only what the ledger keeps. The ledger must
// outlive it.
void admitIntoLedger(testsupport::DriverHost& host, testsupport::HostLedger& ledger) {
    host.answer = [](const char*) -> std::intptr_t { return 1; }; // ask for the password, then admit
    host.onEvent = [&ledger](const testsupport::HostEvent& e) { ledger.record(e.kind, e.channel, e.data); };
    host.keepEvents(false);
}

KivPortConfig fourChannels(uint16_t tcp) { return testsupport::telnetConfig(tcp, 4, "N0BBS"); }

Round oneRound(Scenario scenario, uint16_t tcpA, uint16_t tcpB) {
    Round r;
    std::vector<std::unique_ptr<testsupport::TcpClient>> callers;
    testsupport::HostLedger ledger;
    {
        testsupport::DriverHost host("ipgate.dll");
        EXPECT_TRUE(host.loaded());
        if (scenario != Scenario::LoadOnly) {
            admitIntoLedger(host, ledger);
            // Another test's port probe may hold one of the ports for a moment: try again
            // briefly before calling the port lost.
            for (int attempt = 0; attempt < 5; ++attempt) {
                const bool a = host.open(1, fourChannels(tcpA)) == 1;
                const bool b = host.open(2, fourChannels(tcpB)) == 1;
                r.opened = a && b;
                if (r.opened) break;
                if (a) host.close(1);
                if (b) host.close(2);
                Sleep(200);
            }
        }
        if (scenario == Scenario::UnloadWithCallers && r.opened) {
            for (uint16_t tcp : {tcpA, tcpB}) {
                auto in = std::make_unique<testsupport::TcpClient>();
                EXPECT_TRUE(in->connect(tcp));
                in->receiveUntil("Callsign : ");
                std::string call = "IN" + std::to_string(tcp);
                in->send(call + "\rsecret\r");
                EXPECT_TRUE(ledger.waitFor([&] { return ledger.connectedCount[call] == 1; }));
                auto atPassword = std::make_unique<testsupport::TcpClient>();
                EXPECT_TRUE(atPassword->connect(tcp));
                atPassword->receiveUntil("Callsign : ");
                atPassword->send("HALF\r");
                atPassword->receiveUntil("Password : ");
                auto greeted = std::make_unique<testsupport::TcpClient>();
                EXPECT_TRUE(greeted->connect(tcp));
                greeted->receiveUntil("Callsign : ");
                callers.push_back(std::move(in));
                callers.push_back(std::move(atPassword));
                callers.push_back(std::move(greeted));
            }
        }
        host.onHostThread([&] {
            if (scenario == Scenario::OpenAndClosePorts) {
                host.close(1);
                host.close(2);
            } else if (scenario != Scenario::LoadOnly) {
                // The host sends to the logged-in callers, then unloads with all of it open.
                std::string text = "news\r";
                for (int i = 0; i < 200; ++i)
                    for (int32_t port : {1, 2})
                        host.write(port, KIV_KIND_DATA, 1, text.data(), static_cast<int32_t>(text.size()), nullptr);
            }
            host.unload();
        });
    }
    for (auto& c : callers) r.everyCallerSawTheEnd = c->closedByPeer(10000) && r.everyCallerSawTheEnd;
    callers.clear();
    r.handlesAfterUnload = processHandles();
    return r;
}

// Handles one round of the scenario leaves behind, once the first round has loaded what stays
// loaded (the socket library). Checks every round's callers on the way.
double growthPerRound(Scenario scenario, std::string& counts) {
    const uint16_t tcpA = testsupport::freeTcpPort(), tcpB = testsupport::freeTcpPort();
    std::vector<Round> rounds;
    for (int i = 0; i < 6; ++i) {
        rounds.push_back(oneRound(scenario, tcpA, tcpB));
        EXPECT_TRUE(rounds.back().opened) << "round " << i << ": the same TCP ports did not open again";
        EXPECT_TRUE(rounds.back().everyCallerSawTheEnd) << "round " << i;
        counts += " " + std::to_string(rounds.back().handlesAfterUnload);
        std::printf("scenario %d round %d: %ld handles\n", static_cast<int>(scenario), i,
                    rounds.back().handlesAfterUnload);
        std::fflush(stdout);
    }
    return (rounds.back().handlesAfterUnload - rounds[1].handlesAfterUnload) / double(rounds.size() - 2);
}

// Resident and private memory of this process, in MB (under Wine, the host process's own figures).
std::pair<double, double> memoryMb() {
    using Query = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
    auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "K32GetProcessMemoryInfo")));
    PROCESS_MEMORY_COUNTERS m{};
    m.cb = sizeof m;
    if (!query || !query(GetCurrentProcess(), &m, sizeof m)) return {0, 0};
    return {m.WorkingSetSize / 1048576.0, m.PagefileUsage / 1048576.0};
}

// One load, open, login and unload with the port and its caller still there.
void unloadWithALoggedInCaller(uint16_t tcp) {
    testsupport::TcpClient in;
    testsupport::HostLedger ledger;
    {
        testsupport::DriverHost host("ipgate.dll");
        ASSERT_TRUE(host.loaded());
        admitIntoLedger(host, ledger);
        ASSERT_EQ(1, host.open(1, fourChannels(tcp)));
        ASSERT_TRUE(in.connect(tcp));
        in.receiveUntil("Callsign : ");
        in.send("K1ABC\rsecret\r");
        ASSERT_TRUE(ledger.waitFor([&] { return ledger.connectedCount["K1ABC"] == 1; }));
        host.unload();
    }
    EXPECT_TRUE(in.closedByPeer(10000));
}

// What one round of the scenario leaves, printed.
void printHandlesLeft(Scenario scenario, const char* what) {
    std::string counts;
    const double growth = growthPerRound(scenario, counts);
    std::printf("handles after each round, unloaded with %s:%s; left per round: %.1f\n", what, counts.c_str(), growth);
}

} // namespace

// What an unload with an open port and a logged-in caller costs in memory, round after round:
// a worker that is not ended cleanly keeps its stack. The figures are printed; the bound on the
// private growth is generous (about 0.02 MB a round was measured under Wine) and tells only a
// round that keeps what a worker held. KIV_UNLOAD_MEMORY_ROUNDS sets the number of rounds.
TEST(Unload, MemoryOfUnloadsWithAPortOpen) {
    const char* env = std::getenv("KIV_UNLOAD_MEMORY_ROUNDS");
    const int rounds = env && *env ? std::atoi(env) : 20;
    const uint16_t tcp = testsupport::freeTcpPort();
    unloadWithALoggedInCaller(tcp); // what stays loaded after the first round
    const auto first = memoryMb();
    ASSERT_GT(first.second, 0.0) << "the process's memory figures";
    for (int i = 1; i < rounds; ++i) unloadWithALoggedInCaller(tcp);
    const auto last = memoryMb();
    std::printf("unload with a port open, %d rounds: resident %.1f -> %.1f MB (%.2f MB a round), private %.1f -> "
                "%.1f MB (%.2f MB a round)\n",
                rounds, first.first, last.first, (last.first - first.first) / (rounds - 1), first.second, last.second,
                (last.second - first.second) / (rounds - 1));
    EXPECT_LT((last.second - first.second) / (rounds - 1), 0.25) << "MB of private memory a round";
}

// Ports closed before the unload leave nothing beyond what a bare load and unload leaves.
// Unloading with ports open ends their workers instead of joining them; what such a round
// leaves (with and without callers) is printed, not asserted: under Wine each load of a DLL
// built with the -posix toolchain's static thread library keeps 2 handles, and an ended
// thread does not give back what the runtime holds for it. Each count is taken from the
// second round of its own scenario on, so the scenarios run as cases of their own.
TEST(Unload, HandlesLeftByEachRound) {
    std::string load, openClose;
    const double a = growthPerRound(Scenario::LoadOnly, load);
    const double b = growthPerRound(Scenario::OpenAndClosePorts, openClose);
    std::printf("handles after each round: load and unload:%s; ports opened and closed:%s\n", load.c_str(),
                openClose.c_str());
    std::printf("handles left per round: %.1f, %.1f\n", a, b);
    EXPECT_EQ(a, b) << "opening and closing two ports left handles";
}

TEST(Unload, HandlesLeftByUnloadsWithPortsOpen) { printHandlesLeft(Scenario::UnloadWithPortsOpen, "two ports open"); }

TEST(Unload, HandlesLeftByUnloadsWithCallers) { printHandlesLeft(Scenario::UnloadWithCallers, "ports and callers"); }
