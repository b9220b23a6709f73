// The node over its engines: the stream table, the sessions and radio links, the node's command
// level and the translation between the node functions and the engines' commands and events
// (engine_interface.h). Portable: it neither touches sockets nor threads. The host's thread calls
// the node functions; each engine's thread (engine_connection.h) hands in that engine's events,
// takes the commands for it from its own outbox and calls tick() when nextDeadline() says. The
// engines are numbered as in the layout (engine_settings.h); their commands and events carry the
// engine's own port numbers, and the node maps them to and from the node ports the host sees.
// One lock guards everything here. The time comes from the clock given at construction (tests
// drive it by hand).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <tuple>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agwnode/engine_interface.h"
#include "agwnode/engine_settings.h"
#include "agwnode/node_log.h"
#include "agwnode/node_settings.h"

namespace agw {

using Clock = std::chrono::steady_clock;

// Bits of the node message, as the driver reads them.
constexpr std::uint32_t kBitMonitor = 1;
constexpr std::uint32_t kBitData = 2;
constexpr std::uint32_t kBitState = 4;

constexpr std::int32_t kNoFreeStream = 255;
constexpr std::size_t kMessagePiece = 256;  // GetMsg hands out at most this much at a time
constexpr std::size_t kMonitorBuffer = 500; // the driver's MonitorBuffer
constexpr std::size_t kMonitorFrameAt = 7;  // the frame's offset in it
constexpr std::size_t kMonitorPortAt = 4;
// Connected data goes out in frames of at most this much: one I frame each on air, so that
// neither engine has to segment (a v2.2 engine passes on only 2048 bytes of a longer write).
constexpr std::size_t kDataPerFrame = 256;
// How long TXCount waits for the engine's answer before it reports the last count it had.
constexpr std::chrono::milliseconds kCountWait{200};

using NodeClock = std::function<Clock::time_point()>;

struct NodeHooks {
    std::function<void(void* window, std::int32_t stream, std::uint32_t bits)> post; // "ZELWindowMessage"
    std::function<void(std::size_t engine)> wake; // commands are waiting in that engine's outbox
};

class AgwNode {
public:
    // layout: the engines and the node ports on them; without it, the one engine of settings.
    AgwNode(const NodeSettings& settings, const EngineLayout& layout, NodeLog& log, NodeHooks hooks, NodeClock clock);
    AgwNode(const NodeSettings& settings, NodeLog& log, NodeHooks hooks, NodeClock clock);

    // New settings while no stream is taken (the driver's next open): the stream table, the
    // callsigns registered, the limits and the node ports follow them. The layout has the same
    // engines as before (the library makes sure); their addresses are the connections'.
    void reconfigure(const NodeSettings& settings, const EngineLayout& layout);
    bool anyStreamTaken();

    // The node functions (the host's thread).
    std::int32_t findFreeStream();
    void setAppl(std::int32_t stream, std::int32_t flags, std::int32_t mask);
    void setHandle(std::int32_t stream, void* window);
    void deallocateStream(std::int32_t stream);
    void sessionControl(std::int32_t stream, std::int32_t command);
    void sessionState(std::int32_t stream, std::int32_t* state, std::int32_t* change);
    void getCallsign(std::int32_t stream, char* buffer20);
    void getMsg(std::int32_t stream, std::uint8_t* buffer300, std::int32_t* length, std::int32_t* count);
    void getRaw(std::int32_t stream, std::uint8_t* buffer500, std::int32_t* length, std::int32_t* count);
    void sendMsg(std::int32_t stream, const std::uint8_t* data, std::int32_t length);
    void sendRaw(std::int32_t nodePort, const std::uint8_t* frame, std::int32_t length);
    std::int32_t txCount(std::int32_t stream);
    std::int32_t freeBuffers();

    // The engine side, for the engine of the number given (its index in the layout); ports
    // are that engine's own. EngineSide below is one engine's view of it.
    bool wantsEngine(std::size_t engine);                      // streams or its radio links need the connection
    void engineUp(std::size_t engine);                         // a new connection: register again
    void engineDown(std::size_t engine, const std::string& why); // its links are gone; why is logged unless empty
    void eventIn(std::size_t engine, const EngineEvent& event);
    void tick(Clock::time_point now);
    // When tick next has work for the engine's links and connects (none: nothing is due). The
    // engine's thread waits no longer; a host's call that brings that time nearer wakes it.
    std::optional<Clock::time_point> nextDeadline(std::size_t engine);
    void takeOutbox(std::size_t engine, std::vector<EngineCommand>& out); // appends and empties
    void endAllLinks(std::size_t engine); // the library goes: every radio link ended at once
    // Bytes received on the link and not yet fetched by the host (0 without a stream): an
    // engine that runs the link itself holds the far end back while it is high.
    std::size_t receiveBacklog(std::size_t engine, int port, const std::string& own, const std::string& remote);
    // An engine that runs the links itself: the link's connected data stays in the node's
    // bounded queue while paused (the pending count tells the host), as it does while the
    // outbox is full.
    void pauseLinkData(std::size_t engine, int port, const std::string& own, const std::string& remote, bool paused);
    // Whether an incoming link from remote to own would be given a stream or a busy line, with
    // notHandedOver links the engine has taken and not yet reported: false when it would be
    // ended at once (the spare_links bound), so that the engine refuses it instead.
    bool takesIncoming(std::size_t engine, int port, const std::string& own, const std::string& remote,
                       std::size_t notHandedOver);
    // Whether a stream asks for monitor frames: the state an engine of our own follows.
    bool monitorWanted();
    std::size_t engineCount() const { return engines_.size(); }

    // The node's fixed limits (tests drive the clock past them).
    static constexpr std::chrono::seconds kDrainLimit{120};  // then a link is ended with data queued
    static constexpr std::chrono::seconds kForgetLimit{90};  // a d or aborted connect never answered
    static constexpr std::chrono::seconds kEndWaitLimit{30}; // a connect waiting for its pair's last link
    static constexpr std::chrono::seconds kEndGrace{5};      // then the d's answer is waited for this long

private:
    enum class Session { None, Node, Remote }; // host at the command level / linked with a caller
    struct RadioLink;
    struct WaitingConnect { // a connect whose pair's previous link is still ending
        bool active = false;
        std::size_t engine = 0;
        int port = 0; // the engine's
        std::string call;
        std::vector<std::string> digis;
        Clock::time_point since;
    };
    struct Stream {
        bool taken = false;
        std::int32_t flags = 0;
        std::int32_t mask = 0;
        void* window = nullptr;
        Session session = Session::None;
        RadioLink* link = nullptr;                // the radio link it holds
        std::string ownCall;                      // command level: source of its connects
        std::string peerCall;                     // what GetCallsign reports
        std::deque<std::int32_t> changes;         // state changes not yet fetched
        std::deque<std::vector<std::uint8_t>> rx; // pieces of at most kMessagePiece
        std::size_t rxBytes = 0;
        std::deque<std::vector<std::uint8_t>> raw; // monitor frames, from the destination address
        std::string commandLine;                   // command level: the line being typed
        std::vector<std::uint8_t> held;            // written while its link is being set up
        std::size_t heldDropped = 0;
        WaitingConnect waiting;
    };
    // engine, its port, own, remote in upper case
    using LinkKey = std::tuple<std::size_t, int, std::string, std::string>;
    struct RadioLink {
        enum State { Connecting, Up, Draining, Disconnecting };
        LinkKey key;
        std::size_t engine = 0;
        int port = 0; // the engine's
        std::string own, remote;
        State state = Connecting;
        bool abort = false;      // end it as soon as it is up
        std::int32_t stream = 0; // 0 once no stream holds it
        Clock::time_point since; // of the state
        bool countAsked = false; // the pending count is asked
        Clock::time_point countAskedAt;
        std::int32_t count = 0; // the engine's last pending count
        std::uint64_t answers = 0;
        std::deque<std::uint8_t> queued; // connected data waiting for room in the outbox
        bool paused = false;             // the engine takes no more of its data for now
    };

    Stream* at(std::int32_t stream);
    RadioLink* linkOf(std::int32_t stream);
    RadioLink* linkFor(std::size_t engine, int port, const std::string& own, const std::string& remote);
    RadioLink& addLink(std::size_t engine, int port, const std::string& own, const std::string& remote,
                       RadioLink::State state, std::int32_t stream);
    void removeLink(RadioLink* link);
    std::size_t unheldLinks(std::size_t engine) const;
    Clock::time_point now() const { return clock_(); }
    bool outboxFull(std::size_t engine) const;
    // The commands of a session, built and queued for the engine.
    void send(std::size_t engine, EngineCommand command);
    void sendLink(EngineCommand::Kind kind, std::size_t engine, int port, const std::string& own,
                  const std::string& remote, std::vector<std::uint8_t> data = {});
    void sendConnect(const RadioLink& link, const std::vector<std::string>& digis);
    void sendDisconnect(RadioLink& link);
    void sendData(RadioLink& link, const std::uint8_t* data, std::size_t count);
    void pumpQueued();
    void dropOutboxData(const RadioLink& link);
    bool monitorWantedLocked() const;
    std::size_t freeStreamsFor(std::size_t engine, int port, const std::string& own) const;
    void askCount(RadioLink& link);
    void endLink(RadioLink& link); // drain what is queued, then d
    void detachLink(std::int32_t stream);
    void report(std::int32_t stream, std::int32_t state);
    void deliver(std::int32_t stream, const std::uint8_t* data, std::size_t count);
    void deliverText(std::int32_t stream, const std::string& text);
    void deliverNotSent(std::int32_t stream, std::size_t count);
    void runCommand(std::int32_t stream, const std::string& line);
    void startConnect(std::int32_t stream, int nodePort, const std::string& call,
                      const std::vector<std::string>& digis);
    void launchConnect(std::int32_t stream, std::size_t engine, int port, const std::string& call,
                       const std::vector<std::string>& digis);
    void launchWaiting(const LinkKey& key);
    void connectTimedOut(RadioLink& link);
    void endSession(Stream& s);
    void registerCalls(std::size_t engine, EngineCommand::Kind kind); // of each call on each of its ports
    void syncMonitor();
    void incoming(std::size_t engine, const EngineEvent& e);
    void connected(std::size_t engine, const EngineEvent& e);
    void disconnected(std::size_t engine, const EngineEvent& e);
    void dataIn(std::size_t engine, const EngineEvent& e);
    void countIn(std::size_t engine, const EngineEvent& e);
    void monitorIn(std::size_t engine, const EngineEvent& e);
    // Node ports and the engines' ports: the place of a node port (false: none), the node port
    // of an engine's port (-1: none), the engine ports of an engine that take incoming links.
    bool placeOf(int nodePort, std::size_t& engine, int& port) const;
    int nodePortOf(std::size_t engine, int port) const;
    std::vector<int> portsOf(std::size_t engine) const;
    // The calls that take incoming links on an engine's port.
    const std::vector<std::string>& callsOn(std::size_t engine, int port) const;
    std::string engineName(std::size_t engine) const; // "" with one unnamed engine, else " (engine vhf)"
    bool overKiss(std::size_t engine) const;            // a KISS TNC: the log and the host say "TNC"
    const char* belowName(std::size_t engine) const;     // "TNC" or "engine"
    std::string portName(std::size_t engine, int port) const; // "KISS port 1" or "AGW port 1"
    const char* notConnectedText(std::size_t engine) const;
    Clock::time_point deadlineLocked(std::size_t engine) const; // kNoDeadline: none
    static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();
    void flushPosts(std::unique_lock<std::mutex>& lock);
    std::string nodeCall() const;
    int defaultNodePort() const; // for a connect without a port number: 1, or the lowest there is

    NodeSettings settings_;
    NodeLog& log_;
    NodeHooks hooks_;
    NodeClock clock_;
    std::mutex m_;
    std::condition_variable countArrived_;
    std::vector<Stream> streams_; // index = stream number; 0 unused
    std::map<LinkKey, RadioLink> links_;
    EngineLayout layout_;
    struct Engine {
        std::deque<EngineCommand> outbox; // its commands, bounded by its outbox_kib
        std::size_t outboxBytes = 0;      // of the commands in it (EngineCommand::outboxBytes)
        bool connected = false;
        bool heard = false; // an event came on this connection
        bool rawOn = false; // the engine's raw monitor on this connection (off at its start)
        Clock::time_point planned = kNoDeadline; // the deadline its thread last took
    };
    std::vector<Engine> engines_;
    struct Post {
        void* window;
        std::int32_t stream;
        std::uint32_t bits;
    };
    std::vector<Post> posts_;
    std::uint64_t uiDropped_ = 0;
};

// The node as one engine's connection sees it: the engine side of AgwNode for that engine.
class EngineSide {
public:
    EngineSide(AgwNode& node, std::size_t engine) : node_(&node), engine_(engine) {}
    std::size_t engine() const { return engine_; }
    bool wantsEngine() { return node_->wantsEngine(engine_); }
    void engineUp() { node_->engineUp(engine_); }
    void engineDown(const std::string& why) { node_->engineDown(engine_, why); }
    void eventIn(const EngineEvent& event) { node_->eventIn(engine_, event); }
    void tick(Clock::time_point now) { node_->tick(now); }
    std::optional<Clock::time_point> nextDeadline() { return node_->nextDeadline(engine_); }
    void takeOutbox(std::vector<EngineCommand>& out) { node_->takeOutbox(engine_, out); }
    void endAllLinks() { node_->endAllLinks(engine_); }
    std::size_t receiveBacklog(int port, const std::string& own, const std::string& remote) {
        return node_->receiveBacklog(engine_, port, own, remote);
    }
    void pauseLinkData(int port, const std::string& own, const std::string& remote, bool paused) {
        node_->pauseLinkData(engine_, port, own, remote, paused);
    }
    bool takesIncoming(int port, const std::string& own, const std::string& remote, std::size_t notHandedOver) {
        return node_->takesIncoming(engine_, port, own, remote, notHandedOver);
    }
    bool monitorWanted() { return node_->monitorWanted(); }

private:
    AgwNode* node_;
    std::size_t engine_;
};

} // namespace agw
