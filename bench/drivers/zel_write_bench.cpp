// Data writes through zel.dll to a connected node stream of the simulated zel32.dll, writes
// per second, against calling the simulator's SendMsg directly (the node library alone).
// Windows only: zel.dll binds to zel32.dll, which the simulator provides.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "bench/drivers/bench_host.h"
#include "bench/drivers/bench_report.h"
#include "kivdrv.h"
#include "tools/zel32sim/sim_script.h"

using benchreport::row;

int main() {
    const char* sys = benchhost::systemName();
    const int writes = benchreport::scaled(20000, 2000); // per round
    std::unique_ptr<benchhost::BenchHost> host(new benchhost::BenchHost);
    SimReset();
    SimAddStreams(1, 4);
    if (!host->load("zel") || !host->open(5, 0, 4, "N0BBS")) {
        std::fprintf(stderr, "cannot open a zel port\n");
        return 1;
    }
    SimConnect(1, "G4XYZ"); // channel 1's stream: the host hears "(1) CONNECTED to G4XYZ"
    host->ledger.waitFor([&] { return host->ledger.connects >= 1; }, 5000);
    int32_t channel = host->ledger.channelFor("G4XYZ");

    char block[256];
    std::memset(block, 'A', sizeof block);
    using SendMsgFn = int32_t(KIVAPI*)(int32_t, const uint8_t*, int32_t);
    HMODULE node = GetModuleHandleA("zel32.dll"); // loaded with zel.dll
    auto sendMsg = node ? reinterpret_cast<SendMsgFn>(reinterpret_cast<void*>(GetProcAddress(node, "SendMsg"))) : nullptr;

    long long refused = 0;
    benchreport::Paired p;
    host->run([&](const std::function<void()>& pump) {
        p = benchreport::interleave(
            benchreport::rounds(),
            [&] {
                double t0 = benchhost::seconds();
                for (int i = 0; i < writes; ++i) {
                    if (host->write(5, KIV_KIND_DATA, channel, block, 256) != 1) ++refused;
                    if ((i & 1023) == 0) {
                        SimClearCalls();
                        pump(); // the host reads the Status events meanwhile
                    }
                }
                pump();
                return writes / (benchhost::seconds() - t0);
            },
            [&] {
                double t0 = benchhost::seconds();
                for (int i = 0; i < writes && sendMsg; ++i) {
                    sendMsg(1, reinterpret_cast<const uint8_t*>(block), 256);
                    if ((i & 1023) == 0) SimClearCalls(); // the simulator logs every call
                }
                SimClearCalls();
                return sendMsg ? writes / (benchhost::seconds() - t0) : 0;
            });
    });
    host->close(5);
    SimReset();
    row(sys,
        "node driver: " + std::to_string(p.driver.size()) + " rounds of " + std::to_string(writes) +
            " 256-byte Data writes through zel.dll (writes/s)",
        p, "%.0f", "",
        std::string("baseline: the simulator's SendMsg called directly") +
            (refused ? "; " + std::to_string(refused) + " writes refused" : "") +
            (channel == 0 ? "; the session did not connect" : ""));
    return 0;
}
