// What lies below the node (agw_node.h): the connection to an engine and the thread that serves
// it. The node gives every kind the same commands and takes the same events (engine_interface.h):
//   - EngineLink (engine_link.h): an AGW packet engine over TCP; the commands and events become
//     AGW frames at its socket (agw_engine_codec.h), and only there;
//   - KissLink (kiss_link.h): a KISS TNC over TCP or a serial port; KissEngine carries out the
//     commands itself and runs the AX.25 connected mode on our link layer (ax25link/);
//   - AxudpLink (axudp_link.h): the same KISS engine over AX.25 in UDP datagrams to internet
//     peers.
// The host's side (zel.dll, the exported node functions) sees no difference. This class holds
// what every kind shares: the thread, its start and its end (also inside the library's unload),
// and its loop (run): the transport opened, and opened again with a growing pause while it is
// away; each pass waits for the transport, a wake or the next deadline, reads, exchanges with
// the node, writes what the transport takes; the transport closed when no stream is left; the
// last frames sent on stop. A kind supplies what differs: how its transport opens, is read,
// written and closed, its exchange with the node and its own deadlines.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agwnode/agw_node.h"
#include "agwnode/node_log.h"
#include "agwnode/node_settings.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace agw {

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

    // What the thread has done so far: its passes (one wait each), those a wake() ended, the
    // milliseconds of the waits that ran out with nothing ready, and the longest wait the
    // latest pass allowed (-1: none). An idle connection waits with no limit, or until the
    // next timer of the node or of its kind.
    struct Passes {
        long passes = 0;
        long woken = 0;
        long long idleMs = 0;
        int lastWaitMs = 0;
    };
    Passes passes() const { return Passes{passes_.load(), woken_.load(), idleMs_.load(), lastWaitMs_.load()}; }

protected:
    EngineConnection(EngineSide node, NodeLog& log) : node_(node), log_(log) {}

    enum class Transport { Closed, Connecting, Open };
    // What the wait of a pass found; woken: the waker rang (and was drained).
    struct Ready {
        bool readable = false, writable = false, failed = false; // failed: a connect refused
        bool woken = false;
    };

    // --- what a kind supplies, called on the engine's thread ---
    // Whether an attempt may be made now (false: one that cannot succeed is not repeated).
    virtual bool mayOpen() { return true; }
    // Starts opening the transport: then opened(), connecting(started) for a TCP connect under
    // way, or openFailed(why).
    virtual void open() = 0;
    // The transport has come up: the kind's own state afresh and its line for the log; the
    // node hears of it afterwards.
    virtual void onOpened() = 0;
    // Closes the transport and forgets what was read or waits for it; Transport::Closed after.
    virtual void closeTransport() = 0;
    // The transport went away: the links of an engine of our own end (nothing by default).
    virtual void linksGone() {}
    // The socket the pass waits on (connect under way or open); kNoSocket for none.
    virtual plat::Socket transportSocket() const = 0;
    // Bytes wait for room in the transport.
    virtual bool hasOutput() const = 0;
    // Waits for the transport or the waker, at most ms (-1: no limit). By default on the
    // transport's socket; a kind whose transport is no socket waits its own way.
    virtual Ready waitTransport(int ms);
    // Reads what the transport has (false: it was lost, connectionLost called).
    virtual bool readSome() = 0;
    // Writes what waits and fits (false: the transport was lost); true with nothing to write.
    virtual bool writeSome() = 0;
    // The exchange with the node: its frames and the answers for it.
    virtual void exchange(Clock::time_point now) = 0;
    // Timers of the kind (a link layer's, a look-up's, a warning's), after each pass's read.
    virtual void timers(Clock::time_point) {}
    // The kind's next deadline while open (-1: none), in milliseconds of the steady clock
    // (millisOf).
    virtual std::int64_t nextDeadline() { return -1; }
    // After the pass's last write, before the node's tick.
    virtual void afterPass(Clock::time_point) {}
    // Checked before each pass while the transport is not closed: true when it is to be
    // made again at once (another address).
    virtual bool addressChanged() { return false; }
    // Lines: an attempt that failed ("... not reachable (why)"), the idle close.
    virtual std::string openFailedLine(const std::string& why) const = 0;
    virtual std::string idleCloseLine() const = 0;

    // --- for the kinds ---
    void connecting();                       // a TCP connect under way on transportSocket()
    void opened();                           // the transport is up
    void openFailed(const std::string& why); // the next attempt after the growing pause
    void connectionLost(const std::string& why);
    Transport transport() const { return transport_; }
    bool stopping() const { return stopping_; }

    // TCP to the engine, shared by the kinds that use it. startConnect: a non-blocking socket
    // whose connect is under way (its completion shows as writable); kNoSocket with the reason
    // in why. receive and send: the bytes moved (0: nothing now), or -1 with why ("closed by "
    // + peer, or the socket's error).
    static plat::Socket startConnect(const std::string& host, std::uint16_t port, std::string& why);
    static int receive(plat::Socket s, std::uint8_t* buffer, int capacity, const char* peer, std::string& why);
    static int send(plat::Socket s, const std::vector<std::uint8_t>& bytes, std::string& why);

    EngineSide node_;
    NodeLog& log_;
    plat::Waker* waker_ = nullptr;

private:
    static std::uint32_t entry(void* self);
    void run();
    void rest(Clock::time_point now, bool wanted);
    void pass(Clock::time_point now, bool wanted);
    int waitLimit(Clock::time_point now, bool wanted, std::int64_t deadline);
    bool idleCloseDue(bool wanted, Clock::time_point now);
    void countPass(int waitMs, const Ready& r);
    void shut(); // closeTransport, then Closed
    // The library goes: the node's links ended and its last frames written in a short while.
    void finalFlush();

    plat::ThreadHandle thread_ = nullptr;
    plat::Signal* started_ = nullptr;
    plat::Signal* left_ = nullptr;
    bool socketsStarted_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> parkOnExit_{false};

    // the thread's own while it runs
    Transport transport_ = Transport::Closed;
    Clock::time_point connectStarted_;
    Clock::time_point nextAttempt_;
    int failures_ = 0;
    bool idle_ = false; // no stream or link needs the open transport
    Clock::time_point idleSince_;

    std::atomic<long> passes_{0};
    std::atomic<long> woken_{0};
    std::atomic<long long> idleMs_{0};
    std::atomic<int> lastWaitMs_{0};
};

// The connection of the kind the settings name; none for a kind this library does not run.
std::unique_ptr<EngineConnection> makeEngineConnection(EngineSide node, const NodeSettings& settings, NodeLog& log);

} // namespace agw
