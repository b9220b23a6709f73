// The engine thread's loop, one for every kind: an engine with nothing to do (a stream open, its
// transport quiet, no link, nothing in the outbox) waits once a second for the node's timers
// instead of passing ten times a second, and still hands a frame from the host on at once.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "agwnode/agw_node.h"
#include "agwnode/engine_connection.h"
#include "tests/native/agwnode/agw_fixture.h"
#include "tests/native/agwnode/udp_peer.h"
#include "tests/native/ax25/ax25_test_frames.h"

namespace agwtest {
namespace {

// A pseudo-terminal: the port opens its terminal side as a TNC's tty; the test reads the other.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) device_ = ptsname(master_);
    }
    ~PseudoTerminal() {
        if (master_ >= 0) close(master_);
    }
    const std::string& device() const { return device_; }
    // Whether bytes have come from the port within the time-out.
    bool received(int timeoutMs) {
        pollfd p{master_, POLLIN, 0};
        return poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
    }

private:
    int master_ = -1;
    std::string device_;
};

class EngineLoop : public ::testing::TestWithParam<agw::EngineKind> {
protected:
    void SetUp() override {
        agw::NodeSettings s;
        s.engineKind = GetParam();
        s.callsigns = {"N0AAA"};
        s.logFile = "";
        switch (s.engineKind) {
        case agw::EngineKind::KissTcp:
            engine_.setKiss(true);
            [[fallthrough]];
        case agw::EngineKind::Agw:
            s.enginePort = engine_.port();
            break;
        case agw::EngineKind::KissSerial:
            s.serialDevice = tty_.device();
            break;
        default: // axudp, no peer: a frame from the host is dropped and said so
            s.axudp.listenAddress = "127.0.0.1";
            s.axudp.listenPort = freeUdpPort();
            break;
        }
        node_ =
            std::make_unique<agw::AgwNode>(s, log_, agw::NodeHooks{{}, [this](std::size_t) { connection_->wake(); }},
                                           [] { return agw::Clock::now(); });
        connection_ = agw::makeEngineConnection(agw::EngineSide(*node_, 0), s, log_);
        node_->setAppl(node_->findFreeStream(), 2, 1);
        ASSERT_TRUE(connection_->start());
        connection_->wake();
    }
    void TearDown() override { connection_->stop(false); }

    bool logHas(const std::string& part) {
        for (const std::string& l : log_.recent())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // A UI frame from the host has gone out on the transport.
    bool frameWentOut() {
        switch (GetParam()) {
        case agw::EngineKind::Agw:
            return engine_.waitForKind('K');
        case agw::EngineKind::KissTcp:
            return engine_.waitForKiss([](const kiss::Frame& f) { return f.command == kiss::Command::Data; });
        case agw::EngineKind::KissSerial:
            return tty_.received(3000);
        default:
            return eventually([&] { return logHas("1 for no peer"); });
        }
    }

    ScriptedEngine engine_;
    PseudoTerminal tty_;
    agw::NodeLog log_;
    std::unique_ptr<agw::AgwNode> node_;
    std::unique_ptr<agw::EngineConnection> connection_;
};

TEST_P(EngineLoop, AnIdleEngineWaitsForTheNodesTimersOnly) {
    using C = agw::EngineConnection;
    ASSERT_TRUE(eventually([&] { return logHas("registered N0AAA on"); }, 10000)) << "the engine is reached";
    // Settled: the registrations' answers lie kBusyFor behind, so that a pass waits as long as
    // an idle one, or the thread has waited out as much without coming to rest.
    ASSERT_TRUE(eventually(
        [&] {
            const C::Passes p = connection_->passes();
            return p.lastWaitMs == C::kIdlePassMs || p.idleMs >= 3000;
        },
        15000));
    // Two idle seconds' worth of waits take two passes (and the one under way), not twenty.
    const C::Passes before = connection_->passes();
    ASSERT_TRUE(eventually([&] { return connection_->passes().idleMs - before.idleMs >= 2 * C::kIdlePassMs; }, 15000));
    EXPECT_LE(connection_->passes().passes - before.passes, 3) << "the thread does not rest";

    // The host's frame wakes the resting thread, which hands it on.
    const long woken = connection_->passes().woken;
    std::vector<std::uint8_t> ui;
    for (auto a : {ax25test::address("ID", 0, true, false), ax25test::address("N0AAA", 0, false, true)})
        ui.insert(ui.end(), a.begin(), a.end());
    ui.insert(ui.end(), {0x03, 0xF0, 'h', 'i'});
    node_->sendRaw(1, ui.data(), static_cast<std::int32_t>(ui.size()));
    EXPECT_TRUE(frameWentOut());
    EXPECT_GT(connection_->passes().woken, woken);
}

std::string kindName(const ::testing::TestParamInfo<agw::EngineKind>& info) {
    const char* names[] = {"Agw", "KissTcp", "KissSerial", "Axudp"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryKind, EngineLoop,
                         ::testing::Values(agw::EngineKind::Agw, agw::EngineKind::KissTcp, agw::EngineKind::KissSerial,
                                           agw::EngineKind::Axudp),
                         kindName);

} // namespace
} // namespace agwtest
