// The connection to a KISS TNC and the thread that serves it: a TCP connection to a software
// TNC's KISS port or a serial port with a hardware TNC, opened again with a growing pause while
// it is away. The thread runs the KISS engine (kiss_engine.h): it hands it the node's commands and
// the TNC's frames, gives the node the engine's events (node_exchange.h, as the AXUDP thread does),
// writes the engine's frames to the TNC and keeps the link layer's time. The TNC's parameters
// are sent each time the connection comes up. A serial port is no socket: its wait watches the
// port and the waker together (serialReadOrWake).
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
    void open() override;
    void onOpened() override;
    void closeTransport() override;
    void linksGone() override { engine_.tncDown(); }
    plat::Socket transportSocket() const override { return socket_; }
    bool hasOutput() const override { return !sending_.empty(); }
    Ready waitTransport(int ms) override;
    bool readSome() override;
    bool writeSome() override;
    void exchange(Clock::time_point now) override { exchange(millisOf(now)); }
    void timers(Clock::time_point now) override { engine_.tick(millisOf(now)); }
    std::int64_t nextDeadline() override { return engine_.nextDeadline(); }
    std::string openFailedLine(const std::string& why) const override;
    std::string idleCloseLine() const override { return where() + " closed: no stream left"; }
    bool takeBytes(const std::uint8_t* bytes, std::size_t count); // from the TNC
    void logDrops(bool force);           // the TNC's frames that cannot be read, at most once a minute
    void exchange(ax25link::Millis now); // node <-> engine <-> TNC, all that waits
    void sendParameters();
    std::string where() const;

    const NodeSettings settings_; // its own copy: the library's may change while the thread runs
    KissEngine engine_;
    NodeExchange exchange_;

    // the thread's own while it runs
    plat::Socket socket_ = plat::kNoSocket;
    plat::SerialPort* serial_ = nullptr;
    std::vector<std::uint8_t> serialIn_; // what a wait on the serial port reads into (serial only)
    int serialRead_ = 0;                 // what the latest wait on the serial port read: bytes, or -1 (failed)
    bool heardAny_ = false;              // a byte came from the TNC since the connection opened
    kiss::Decoder decoder_;
    std::uint64_t droppedLogged_ = 0;
    Clock::time_point dropsLoggedAt_;
    std::vector<std::uint8_t> sending_;
};

} // namespace agw
