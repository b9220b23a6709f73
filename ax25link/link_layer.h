// The AX.25 data-link layer (version 2.0, modulo 8) for many links at once: pure logic on the
// owner's clock. The owner hands in every frame heard (address field to the last information
// byte, no FCS), calls tick() as time passes (by nextDeadline()), and drains the frames to send
// and the events. Nothing here blocks, allocates threads or knows the operating system.
//
// A link is keyed by (port, own call, remote call). Outgoing links start with connect(); an
// incoming SABM is offered to the owner's accept() when answersFor() claims the called address.
// Data given to send() is cut into I frames of at most N1 bytes as the window opens, so small
// writes share frames; data received arrives as one Data event per I frame, each exactly once and
// in order. The owner's callbacks run inside frameIn() and must not call back into the layer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ax25link/address.h"
#include "ax25link/frame.h"
#include "ax25link/link_timing.h"

namespace ax25link {

struct LinkKey {
    int port = 0;
    Address own, remote;
};

struct LinkSettings {
    int window = 4;                // k: I frames sent and not yet acknowledged, 1 to 7
    std::size_t maxInfo = 256;     // N1: information bytes per I frame
    int retries = 10;              // N2: tries of a frame or a poll before the link is given up
    int baud = 1200;               // the radio's bit rate, for air times
    Millis txDelay = 300;          // the TNC's key-up time before each transmission
    Millis t1 = 0;                 // T1 until a round trip is measured; 0: from the air times
    Millis t3 = 180000;            // an idle link is polled after this long
    Millis ackDelay = -1;          // I frames received are acknowledged after this quiet time (0: at once);
                                   // -1: at once in full duplex, else the air time of a full frame and a bit
    bool fullDuplex = false;       // the radio sends and hears at the same time
    bool pollOnFullWindow = false; // the I frame that fills the window asks for an answer at once
};

enum class LinkState { Disconnected, Connecting, Connected, TimerRecovery, Disconnecting };

enum class DownReason {
    Disconnected,       // we asked for it and the peer answered (or never did, after N2 tries)
    DisconnectedByPeer, // DISC or DM from the peer
    Refused,            // DM to our SABM: the peer is busy or takes no links
    RetriesExceeded,    // no answer after N2 tries: connect failed or link lost
    Cancelled,          // disconnect() while the connect was still being tried
    EngineGone,         // dropAll(): the TNC went away
};
const char* downReasonText(DownReason reason);

struct LinkEvent {
    // Reset: the link was set up anew while it was up (the peer's SABM, an FRMR, an impossible
    // N(R)); what was written and not acknowledged is discarded, never sent twice.
    enum class Kind { Up, Data, Reset, Down } kind = Kind::Up;
    LinkKey key;
    bool incoming = false;          // Up: the peer called us
    std::vector<std::uint8_t> data; // Data: one I frame's information bytes
    DownReason reason = DownReason::Disconnected;
    std::size_t discardedBytes = 0; // Reset, Down: bytes written and never acknowledged by the peer
};

struct Transmission {
    int port = 0;
    std::vector<std::uint8_t> frame; // address field to the last information byte
};

struct LinkOwner {
    // Frames to this call on this port are ours to answer (DM for what we have no link for).
    std::function<bool(int port, const Address& call)> answersFor;
    // An incoming SABM to a call answersFor() claims: true takes the link (UA), false refuses it (DM).
    std::function<bool(const LinkKey& key, const std::vector<Address>& replyPath)> accept;
};

class LinkLayer {
public:
    LinkLayer(const LinkSettings& settings, LinkOwner owner);

    void frameIn(int port, const std::uint8_t* frame, std::size_t length, Millis now);
    void tick(Millis now);
    // The earliest time tick() has work, or -1 when no timer runs.
    Millis nextDeadline() const;

    // SABM to key.remote via the digipeaters (at most eight); false when a link with this key exists.
    bool connect(const LinkKey& key, const std::vector<Address>& via, Millis now);
    // Queues data on a link that is connecting or up; false when there is none or it is ending.
    bool send(const LinkKey& key, const std::uint8_t* data, std::size_t count, Millis now);
    // Ends the link: at once (what is queued is dropped), or when drainFirst after every byte queued
    // has been acknowledged. A connect still being tried is cancelled.
    void disconnect(const LinkKey& key, bool drainFirst, Millis now);
    // The owner's receive backlog is over its bound (RNR) or has drained (RR).
    void setReceiveBusy(const LinkKey& key, bool busy, Millis now);
    // Every link ends without a frame sent (the TNC is gone); Down events with reason EngineGone.
    void dropAll();

    LinkState state(const LinkKey& key) const;
    // I frames sent and not acknowledged plus the frames the queued bytes will make.
    std::size_t pending(const LinkKey& key) const;
    // Bytes given to send() and not yet acknowledged by the peer.
    std::size_t queuedBytes(const LinkKey& key) const;
    std::size_t linkCount() const { return links_.size(); }

    // Appends and empties.
    void takeTransmissions(std::vector<Transmission>& out);
    void takeEvents(std::vector<LinkEvent>& out);

private:
    struct SentFrame {
        std::vector<std::uint8_t> info;
        Millis airDone = 0; // when its transmission is expected to end
        bool resent = false;
    };
    struct Link {
        LinkKey key;
        std::vector<Address> via; // the path our frames take
        LinkState state = LinkState::Connecting;
        bool incoming = false;
        int vs = 0, va = 0, vr = 0;
        int tries = 0; // of the frame or poll T1 waits for
        bool peerBusy = false, ownBusy = false, rejectSent = false, ackPending = false;
        bool reestablishing = false, drainThenDisconnect = false, dead = false;
        Millis t1 = -1, t2 = -1, t3 = -1; // deadlines; -1 = not running
        Millis lastAirDone = 0;           // of the last frame T1 waits for an answer to
        SentFrame sent[8];
        std::vector<std::uint8_t> queue;
        std::size_t queueHead = 0;
        RoundTrip rtt;
        explicit Link(const RoundTrip& r) : rtt(r) {}
    };

    static std::string keyText(int port, const Address& own, const Address& remote);
    Link* find(const LinkKey& key);
    const Link* find(const LinkKey& key) const;
    Link& create(const LinkKey& key, const std::vector<Address>& via);

    void noLinkFrame(int port, const Frame& f, Millis now);
    void connectingFrame(Link& l, const Frame& f, Millis now);
    void connectedFrame(Link& l, const Frame& f, Millis now);
    void disconnectingFrame(Link& l, const Frame& f, Millis now);
    void iFrameIn(Link& l, const Frame& f, Millis now);
    void supervisoryIn(Link& l, const Frame& f, Millis now);

    Millis transmit(int port, std::vector<std::uint8_t> frame, Millis now);
    Millis transmitOn(Link& l, bool command, std::uint8_t control, Millis now, const std::uint8_t* info = nullptr,
                      std::size_t infoLength = 0, bool withPid = false);
    void answer(int port, const Frame& f, FrameType type, bool final, Millis now); // to a frame of no link
    void sendAck(Link& l, bool final, Millis now);
    void sendSabm(Link& l, Millis now);
    void sendDisc(Link& l, Millis now);
    void sendIFrame(Link& l, int ns, bool poll, Millis now);
    void recoveryPoll(Link& l, Millis now);
    void resendOutstanding(Link& l, Millis now);
    void requeueOutstanding(Link& l);
    void reestablish(Link& l, Millis now);
    void startT1(Link& l, Millis airDone);
    void stopT1(Link& l, Millis now);
    void restartT3(Link& l, Millis now);
    bool validNr(const Link& l, int nr) const;
    void acknowledge(Link& l, int nr, Millis now);
    void t1Expired(Link& l, Millis now);
    void pump(Link& l, Millis now);
    void up(Link& l, bool incoming);
    void down(Link& l, DownReason reason);
    void sweep();
    std::size_t queued(const Link& l) const { return l.queue.size() - l.queueHead; }

    LinkSettings settings_;
    LinkOwner owner_;
    Millis ackDelay_;
    RoundTrip initialRtt_;
    std::unordered_map<std::string, Link> links_;
    std::unordered_map<int, Millis> portAirBusy_; // when our last transmission on a port ends
    std::vector<Transmission> out_;
    std::vector<LinkEvent> events_;
    bool anyDead_ = false;
};

} // namespace ax25link
