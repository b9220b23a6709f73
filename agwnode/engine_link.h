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
    void run() override;
    void beginConnect();
    void connectFailed(const std::string& why);
    void connectionLost(const std::string& why);
    void closeSocket();
    bool readSome();
    void takeCommands(); // the node's outbox, as frames into sending_
    bool writeSome();
    void finalFlush() override;
    std::string endpointText();

    struct Endpoint {
        std::string host;
        std::uint16_t port = 0;
    };
    Endpoint endpoint();

    EngineSide node_;
    std::mutex endpointMutex_;
    Endpoint endpoint_;
    std::atomic<bool> endpointChanged_{false};

    // the thread's own while it runs; stop() takes them over once it has ended
    plat::Socket socket_ = plat::kNoSocket;
    bool connecting_ = false;
    Clock::time_point connectStarted_;
    Clock::time_point nextAttempt_;
    int failures_ = 0;
    Clock::time_point connectedAt_;
    bool heard_ = false;   // a frame arrived on this connection
    bool anyByte_ = false; // a byte arrived on this connection
    std::atomic<bool> wrongProtocol_{false}; // the address speaks KISS: not called again
    bool warnedSilent_ = false;
    bool idle_ = false; // no stream or link needs the connection
    Clock::time_point idleSince_;
    FrameReader reader_;
    std::vector<std::uint8_t> sending_;
};

} // namespace agw
