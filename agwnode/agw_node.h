// The node over an AGW packet engine: the stream table, the sessions and radio links, the node's
// command level and the translation between the node functions and AGW frames. Portable: it
// neither touches sockets nor threads. The host's thread calls the node functions; the engine
// thread (engine_link.h) hands in the engine's frames, takes the frames to send from the outbox
// and calls tick() a few times a second. One lock guards everything here. The time comes from
// the clock given at construction (tests drive it by hand).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <tuple>
#include <mutex>
#include <string>
#include <vector>

#include "agwnode/agw_frame.h"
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
    std::function<void()> wake;                                                      // frames are waiting in the outbox
};

class AgwNode {
public:
    AgwNode(const NodeSettings& settings, NodeLog& log, NodeHooks hooks, NodeClock clock);

    // New settings while no stream is taken (the driver's next open): the stream table, the
    // callsigns registered and the limits follow them. The engine address is EngineLink's.
    void reconfigure(const NodeSettings& settings);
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

    // The engine side.
    bool wantsEngine();                      // streams or radio links need the connection
    void engineUp();                         // a new connection: register again
    void engineDown(const std::string& why); // every link is gone; why is logged unless empty
    void frameIn(const Frame& frame);
    void tick(Clock::time_point now);
    void takeOutbox(std::vector<std::uint8_t>& out); // appends and empties
    void endAllLinks();                              // the library goes: d for every radio link at once
    // Bytes received on the link and not yet fetched by the host (0 without a stream): an
    // engine that runs the link itself holds the far end back while it is high.
    std::size_t receiveBacklog(int port, const std::string& own, const std::string& remote);
    // An engine that runs the links itself: the link's connected data stays in the node's
    // bounded queue while paused (the pending count tells the host), as it does while the
    // outbox is full.
    void pauseLinkData(int port, const std::string& own, const std::string& remote, bool paused);
    // Whether an incoming link from remote to own would be given a stream or a busy line, with
    // notHandedOver links the engine has taken and not yet reported: false when it would be
    // ended at once (the spare_links bound), so that the engine refuses it instead.
    bool takesIncoming(int port, const std::string& own, const std::string& remote, std::size_t notHandedOver);
    // Whether a stream asks for monitor frames: the state an engine of our own follows.
    bool monitorWanted();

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
        int port = 0;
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
    using LinkKey = std::tuple<int, std::string, std::string>; // port, own, remote in upper case
    struct RadioLink {
        enum State { Connecting, Up, Draining, Disconnecting };
        LinkKey key;
        int port = 0;
        std::string own, remote;
        State state = Connecting;
        bool abort = false;      // end it as soon as it is up
        std::int32_t stream = 0; // 0 once no stream holds it
        Clock::time_point since; // of the state
        bool countAsked = false; // a Y is out
        Clock::time_point countAskedAt;
        std::int32_t count = 0; // the engine's last Y answer
        std::uint64_t answers = 0;
        std::deque<std::uint8_t> queued; // connected data waiting for room in the outbox
        bool paused = false;             // the engine takes no more of its data for now
    };

    Stream* at(std::int32_t stream);
    RadioLink* linkOf(std::int32_t stream);
    RadioLink* linkFor(int port, const std::string& own, const std::string& remote);
    RadioLink& addLink(int port, const std::string& own, const std::string& remote, RadioLink::State state,
                       std::int32_t stream);
    void removeLink(RadioLink* link);
    std::size_t unheldLinks() const;
    Clock::time_point now() const { return clock_(); }
    bool outboxFull() const;
    // The AGW frames of a session, built and queued for the engine.
    void send(char kind, int port, const std::string& from, const std::string& to,
              const std::vector<std::uint8_t>& data = {}, std::uint8_t pid = 0);
    void sendConnect(const RadioLink& link, const std::vector<std::string>& digis);
    void sendDisconnect(RadioLink& link);
    void sendData(RadioLink& link, const std::uint8_t* data, std::size_t count);
    void pumpQueued();
    void dropOutboxData(const RadioLink& link);
    bool monitorWantedLocked() const;
    std::size_t freeStreamsFor(const std::string& own) const;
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
    void launchConnect(std::int32_t stream, int port, const std::string& call, const std::vector<std::string>& digis);
    void launchWaiting(const LinkKey& key);
    void connectTimedOut(RadioLink& link);
    void endSession(Stream& s);
    void registerCalls(const std::vector<std::string>& calls, char kind);
    void syncMonitor();
    void incoming(const Frame& f);
    void connected(const Frame& f);
    void disconnected(const Frame& f);
    void dataIn(const Frame& f);
    void countIn(const Frame& f);
    void monitorIn(const Frame& f);
    void flushPosts(std::unique_lock<std::mutex>& lock);
    std::string nodeCall() const;

    NodeSettings settings_;
    NodeLog& log_;
    NodeHooks hooks_;
    NodeClock clock_;
    std::mutex m_;
    std::condition_variable countArrived_;
    std::vector<Stream> streams_; // index = stream number; 0 unused
    std::map<LinkKey, RadioLink> links_;
    std::vector<std::uint8_t> outbox_;
    struct Post {
        void* window;
        std::int32_t stream;
        std::uint32_t bits;
    };
    std::vector<Post> posts_;
    bool engineConnected_ = false;
    bool engineHeard_ = false; // a frame came on this connection
    bool rawOn_ = false;       // the engine's raw monitor on this connection (off at its start)
    std::uint64_t uiDropped_ = 0;
};

} // namespace agw
