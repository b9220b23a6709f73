// The connection to a KISS TNC and the thread that serves it: a TCP connection to a software
// TNC's KISS port or a serial port with a hardware TNC, opened again with a growing pause while
// it is away. The thread runs the KISS engine (kiss_engine.h): it hands it the node's commands and
// the TNC's frames, gives the node the engine's events (node_exchange.h, as the AXUDP thread does),
// writes the engine's frames to the TNC and keeps the link layer's time. The TNC's parameters are sent each time the connection comes up.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "agwnode/agw_node.h"
#include "agwnode/engine_connection.h"
#include "agwnode/kiss_engine.h"
#include "agwnode/node_exchange.h"
#include "kiss/kiss_decode.h"
#include "platform/serial_port.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace agw {

class KissLink : public EngineConnection {
public:
    KissLink(EngineSide node, const NodeSettings& settings, NodeLog& log);
    ~KissLink() override;
    // The TNC's address, port and parameters are those of the library's load.
    void reconfigure(const NodeSettings&) override {}

private:
    void run() override;
    void beginOpen();
    void opened();
    void openFailed(const std::string& why);
    void connectionLost(const std::string& why);
    void closeTransport();
    bool readSerial(int waitMs);
    bool takeBytes(const std::uint8_t* bytes, std::size_t count); // from the TNC
    void logDrops(bool force); // the TNC's frames that cannot be read, at most once a minute
    bool readSome();
    bool writeSome();
    void exchange(ax25link::Millis now); // node <-> engine <-> TNC, all that waits
    void sendParameters();
    void finalFlush() override;
    std::string where() const;

    EngineSide node_;
    const NodeSettings settings_; // its own copy: the library's may change while the thread runs
    KissEngine engine_;
    NodeExchange exchange_;

    // the thread's own while it runs
    plat::Socket socket_ = plat::kNoSocket;
    plat::SerialPort* serial_ = nullptr;
    bool connecting_ = false;
    bool up_ = false;
    bool heardAny_ = false; // a byte came from the TNC since the connection opened
    Clock::time_point connectStarted_;
    Clock::time_point nextAttempt_;
    int failures_ = 0;
    IdleClose idle_;
    kiss::Decoder decoder_;
    std::uint64_t droppedLogged_ = 0;
    Clock::time_point dropsLoggedAt_;
    std::vector<std::uint8_t> sending_;
};

} // namespace agw
