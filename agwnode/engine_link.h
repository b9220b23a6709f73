// The one TCP connection to the AGW engine and the thread that serves it: it connects (and
// connects again, with a growing pause, while the engine is away), turns the engine's frames into
// the node's events and the node's commands into frames (agw_engine_codec.h), and ends the radio
// links when the library goes.
// Every socket call of the library happens on this thread, none on the host's.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "agwnode/agw_frame.h"
#include "agwnode/agw_node.h"
#include "agwnode/engine_connection.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace agw {

class EngineLink : public EngineConnection {
public:
    EngineLink(EngineSide node, const NodeSettings& settings, NodeLog& log);
    ~EngineLink() override;
    // Another engine address: the connection is made again to it.
    void setEndpoint(const std::string& host, std::uint16_t port);
    void reconfigure(const NodeSettings& settings) override { setEndpoint(settings.engineHost, settings.enginePort); }

private:
    bool mayOpen() override { return !wrongProtocol_; }
    void open() override;
    void onOpened() override;
    void closeTransport() override;
    plat::Socket transportSocket() const override { return socket_; }
    bool hasOutput() const override { return !sending_.empty(); }
    bool readSome() override;
    bool writeSome() override;
    void exchange(Clock::time_point now) override;
    void timers(Clock::time_point now) override;
    std::int64_t nextDeadline() override;
    bool addressChanged() override;
    std::string openFailedLine(const std::string& why) const override;
    std::string idleCloseLine() const override { return "engine connection closed: no stream left"; }
    std::string endpointText() const;

    struct Endpoint {
        std::string host;
        std::uint16_t port = 0;
    };
    Endpoint endpoint() const;

    mutable std::mutex endpointMutex_;
    Endpoint endpoint_;
    std::atomic<bool> endpointChanged_{false};

    // the thread's own while it runs; stop() takes them over once it has ended
    plat::Socket socket_ = plat::kNoSocket;
    Clock::time_point connectedAt_;
    bool heard_ = false;                     // a frame arrived on this connection
    bool anyByte_ = false;                   // a byte arrived on this connection
    std::atomic<bool> wrongProtocol_{false}; // the address speaks KISS: not called again
    bool warnedSilent_ = false;
    FrameReader reader_;
    std::vector<std::uint8_t> sending_;
};

} // namespace agw
