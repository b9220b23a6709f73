// The benchmark host over the tests' host stand-in, the same in both modes.
#include "bench/drivers/bench_host.h"

#include <string>

#include "kivdrv.h"
#include "tests/support/driver_host.h"
#include "tests/support/port_config.h"

namespace benchhost {

BenchHost::BenchHost() = default;
// Defined here, where DriverHost is a complete type: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
BenchHost::~BenchHost() = default;

// The other methods dereference host_ unchecked, so they may be called only after this has
// returned true.
bool BenchHost::load(const char* driver) {
    const std::string name = driver;
    if (!testsupport::kUnderWine && name != "ipgate") return false; // only the telnet driver is linked in
    host_.reset(new testsupport::DriverHost((name + ".dll").c_str()));
    if (!host_->loaded()) return false;
    host_->lean();
    host_->answer = [](const char*) -> std::intptr_t { return 1; };
    // The callback holds this, so the BenchHost must stay at its address while host_ lives. ledger
    // is declared before host_ and therefore outlives it on destruction.
    host_->onEvent = [this](const testsupport::HostEvent& e) {
        ledger.onEvent(e.kind, e.channel, e.data.data(), static_cast<int32_t>(e.data.size()));
    };
    return true;
}

bool BenchHost::open(int32_t port, int32_t tcpPort, int32_t channels, const char* callsign) {
    KivPortConfig c = testsupport::telnetConfig(static_cast<std::uint16_t>(tcpPort), channels, callsign);
    c.nodePort = 1; // for the node driver
    return host_->open(port, c) == 1;
}

bool BenchHost::close(int32_t port) { return host_->close(port) == 1; }

void BenchHost::run(const std::function<void(const std::function<void()>&)>& fn) {
    // Both lambdas capture by reference, which relies on onHostThread() waiting for fn to end. The
    // inner one is fn's pump.
    host_->onHostThread([&] { fn([&] { host_->serveNotifications(); }); });
}

int32_t BenchHost::write(int32_t port, int32_t kind, int32_t channel, const void* bytes, int32_t length) {
    return host_->write(port, kind, channel, bytes, length, nullptr);
}

} // namespace benchhost
