// The engine thread's loop, one for every kind: an engine with nothing to do (a stream open, its
// transport quiet, no link, nothing in the outbox) waits with no limit, and still hands a frame
// from the host on at once; a timer of the node ends its wait when it is due.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agwnode/agw_node.h"
#include "agwnode/engine_connection.h"
#include "tests/native/agwnode/agw_fixture.h"
#include "tests/native/agwnode/udp_peer.h"
#include "kiss/kiss_encode.h"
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

class LoopFixture {
protected:
    void begin(agw::EngineKind kind, int connectTimeout = 60) {
        agw::NodeSettings s;
        s.engineKind = kind;
        s.connectTimeout = connectTimeout;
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
        stream_ = node_->findFreeStream();
        node_->setAppl(stream_, 2, 1);
        ASSERT_TRUE(connection_->start());
        connection_->wake();
    }
    void end() {
        if (connection_) connection_->stop(false);
    }

    bool logHas(const std::string& part) {
        for (const std::string& l : log_.recent())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // A UI frame from the host has gone out on the transport.
    bool frameWentOut(agw::EngineKind kind) {
        switch (kind) {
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
    std::int32_t stream_ = 0;
};

class EngineLoop : public LoopFixture, public ::testing::TestWithParam<agw::EngineKind> {
protected:
    void SetUp() override { begin(GetParam()); }
    void TearDown() override { end(); }
};

TEST_P(EngineLoop, AnIdleEngineWithAStreamOpenRestsUntilWoken) {
    using C = agw::EngineConnection;
    ASSERT_TRUE(eventually([&] { return logHas("registered N0AAA on"); }, 10000)) << "the engine is reached";
    // Settled: a stream is open, and neither the node nor the kind has a timer due, so that the
    // thread's wait has no limit.
    ASSERT_TRUE(eventually([&] { return connection_->passes().lastWaitMs == -1; }, 10000));
    // A resting thread makes no pass of its own: over more than the second at which it used to
    // look at the node's timers, none that a time limit or the transport ended. (A wake that the
    // thread's own last pass queued, with the node's answers to the engine's, may still end the
    // wait that had begun with no limit: a pass, but a woken one.)
    const C::Passes before = connection_->passes();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const C::Passes after = connection_->passes();
    EXPECT_EQ(after.passes - after.woken, before.passes - before.woken)
        << "the thread does not rest: " << after.passes - before.passes << " passes, "
        << after.woken - before.woken << " woken";
    EXPECT_EQ(after.lastWaitMs, -1);

    // The host's frame wakes the resting thread, which hands it on.
    std::vector<std::uint8_t> ui;
    for (auto a : {ax25test::address("ID", 0, true, false), ax25test::address("N0AAA", 0, false, true)})
        ui.insert(ui.end(), a.begin(), a.end());
    ui.insert(ui.end(), {0x03, 0xF0, 'h', 'i'});
    node_->sendRaw(1, ui.data(), static_cast<std::int32_t>(ui.size()));
    EXPECT_TRUE(frameWentOut(GetParam()));
    EXPECT_GT(connection_->passes().woken, before.woken);
}

// An AGW engine runs the link itself and has no timer of its own for it: only the node's
// deadline ends the resting thread's wait when the connect's time-out is due.
class NodeTimerLoop : public LoopFixture, public ::testing::Test {
protected:
    void SetUp() override { begin(agw::EngineKind::Agw, 1); }
    void TearDown() override { end(); }
};

TEST_F(NodeTimerLoop, TheNodesTimerEndsTheWaitWhenDue) {
    ASSERT_TRUE(eventually([&] { return logHas("registered N0AAA on"); }, 10000));
    ASSERT_TRUE(eventually([&] { return connection_->passes().lastWaitMs == -1; }, 10000));
    node_->sessionControl(stream_, 1);
    const std::string connect = "C N0BBB\r"; // the scripted engine never answers it
    node_->sendMsg(stream_, reinterpret_cast<const std::uint8_t*>(connect.data()),
                   static_cast<std::int32_t>(connect.size()));
    ASSERT_TRUE(engine_.waitForKind('C'));
    EXPECT_TRUE(eventually([&] { return logHas("unanswered after 1 s"); }, 10000));
    // Then the link is only waited for until it is forgotten: a wait of about that long.
    EXPECT_TRUE(eventually([&] { return connection_->passes().lastWaitMs > 60 * 1000; }));
}

// A far end held back while the host does not fetch goes on as soon as the host's fetch brings
// the backlog down: the fetch wakes the resting thread, which sends RR.
class FlowLoop : public LoopFixture, public ::testing::Test {
protected:
    void SetUp() override { begin(agw::EngineKind::KissTcp); }
    void TearDown() override { end(); }
    // A frame of N0BBB to N0AAA as the TNC hands it over.
    void fromPeer(std::uint8_t control, const std::string& info = "") {
        std::vector<std::uint8_t> f;
        for (auto a : {ax25test::address("N0AAA", 0, true, false), ax25test::address("N0BBB", 0, false, true)})
            f.insert(f.end(), a.begin(), a.end());
        f.push_back(control);
        if (!info.empty()) f.push_back(0xF0);
        f.insert(f.end(), info.begin(), info.end());
        std::vector<std::uint8_t> out;
        kiss::encodeData(0, f.data(), f.size(), out);
        engine_.sendBytes(out);
    }
    // The index of the TNC's first frame from `from` on whose control field's bits of mask are
    // kind; kNone for none yet.
    static constexpr std::size_t kNone = ~std::size_t(0);
    std::size_t tncSent(std::uint8_t mask, std::uint8_t kind, std::size_t from) {
        const auto f = engine_.kissFrames();
        for (std::size_t i = from; i < f.size(); ++i)
            if (f[i].command == kiss::Command::Data && f[i].data.size() > 14 && (f[i].data[14] & mask) == kind)
                return i;
        return kNone;
    }
};

TEST_F(FlowLoop, TheHostsFetchLetsAHeldBackLinkGoOnAtOnce) {
    ASSERT_TRUE(engine_.waitForClient());
    fromPeer(0x3F); // SABM
    ASSERT_TRUE(eventually([&] { return tncSent(0xFF, 0x73, 0) != kNone; })) << "UA";
    // One I frame past the bound of bytes the host has not fetched: the far end is held (RNR).
    const std::string piece(256, 'x');
    const std::size_t frames = agw::kBacklogHoldAbove / piece.size() + 1;
    for (std::size_t n = 0; n < frames; ++n) fromPeer(static_cast<std::uint8_t>((n % 8) << 1), piece);
    std::size_t held = 0;
    ASSERT_TRUE(eventually([&] { return (held = tncSent(0x0F, 0x05, 0)) != kNone; })) << "RNR";
    const long woken = connection_->passes().woken;
    std::size_t fetched = 0;
    for (;;) {
        std::uint8_t b[300];
        std::int32_t len = 0, count = 0;
        node_->getMsg(stream_, b, &len, &count);
        if (len <= 0) break;
        fetched += static_cast<std::size_t>(len);
    }
    EXPECT_EQ(fetched, frames * piece.size());
    // RR, with no frame of the far end and no timer to make the thread pass.
    EXPECT_TRUE(eventually([&] { return tncSent(0x0F, 0x01, held + 1) != kNone; })) << "RR";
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
