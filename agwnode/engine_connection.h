// What lies below the node (agw_node.h): the connection to an engine and the thread that serves
// it. The node gives every kind the same commands and takes the same events (engine_interface.h):
//   - EngineLink (engine_link.h): an AGW packet engine over TCP; the commands and events become
//     AGW frames at its socket (agw_engine_codec.h), and only there;
//   - KissLink (kiss_link.h): a KISS TNC over TCP or a serial port; KissEngine carries out the
//     commands itself and runs the AX.25 connected mode on our link layer (ax25link/);
//   - AxudpLink (axudp_link.h): the same KISS engine over AX.25 in UDP datagrams to internet
//     peers.
// The host's side (zel.dll, the exported node functions) sees no difference. This class holds
// what both share: the thread, its start and its end (also inside the library's unload).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agwnode/node_log.h"
#include "agwnode/node_settings.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace agw {

class EngineSide;

class EngineConnection {
public:
    virtual ~EngineConnection(); // a kind's destructor calls stop(false) first
    // Starts the thread the first time; true while it runs.
    bool start();
    // Commands wait in the node's outbox, or something else changed.
    void wake();
    // Settings read again: what the connection can take over while it runs.
    virtual void reconfigure(const NodeSettings& settings) = 0;
    // Asks the thread to end without waiting: the library asks every engine's first, then
    // waits for each with stop(), so that their ends overlap. underLoaderLock as for stop(),
    // set before the thread may leave.
    void requestStop(bool underLoaderLock);
    // Ends the thread: the links ended, the connection closed. Inside the library's unload
    // notification a thread cannot end by itself; it parks and is ended here. Waits at most
    // about two seconds.
    void stop(bool underLoaderLock);
    // The pause before attempt n + 1 after n failures: 0.5 s for the first four (an engine that
    // is being restarted is back within a second or two), then doubling from 1 s up to 10 s.
    static std::chrono::milliseconds retryPause(int failures);

protected:
    explicit EngineConnection(NodeLog& log) : log_(log) {}
    // The thread's loop, until stopping(); then, once it has ended, the last frames from the
    // stopping thread (the engine thread must not make a call that may wait for the loader).
    virtual void run() = 0;
    virtual void finalFlush() = 0;
    bool stopping() const { return stopping_; }
    // While the connection is closed: waits up to ms for a wake().
    void restUntilWoken(int ms);

    // TCP to the engine, shared by the kinds that use it. startConnect: a non-blocking socket
    // whose connect is under way (its completion shows as writable); kNoSocket with the reason
    // in why. receive and send: the bytes moved (0: nothing now), or -1 with why ("closed by "
    // + peer, or the socket's error).
    static plat::Socket startConnect(const std::string& host, std::uint16_t port, std::string& why);
    static int receive(plat::Socket s, std::uint8_t* buffer, int capacity, const char* peer, std::string& why);
    static int send(plat::Socket s, const std::vector<std::uint8_t>& bytes, std::string& why);

    NodeLog& log_;
    plat::Waker* waker_ = nullptr;

private:
    static std::uint32_t entry(void* self);

    plat::ThreadHandle thread_ = nullptr;
    plat::Signal* started_ = nullptr;
    plat::Signal* left_ = nullptr;
    bool socketsStarted_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> parkOnExit_{false};
};

// The connection of the kind the settings name; none for a kind this library does not run.
std::unique_ptr<EngineConnection> makeEngineConnection(EngineSide node, const NodeSettings& settings, NodeLog& log);

} // namespace agw
