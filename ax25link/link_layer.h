// The AX.25 data-link layer (version 2.2 with modulo 128, XID and selective reject; version
// 2.0 with modulo 8 for peers that want it) for many links at once: pure logic on the owner's
// clock. The owner hands in every frame heard (address field to the last information byte, no
// FCS), calls tick() as time passes (by nextDeadline()), and drains the frames to send and the
// events. Nothing here blocks, allocates threads or knows the operating system.
//
// A link is keyed by (port, own call, remote call). Outgoing links start with connect() (SABME;
// SABM for a station that answered it with DM or FRMR, or never, and is remembered so); an
// incoming SABM or SABME is offered to the owner's accept() when answersFor() claims the called
// address. Data given to send() is cut into I frames of at most N1 bytes as the window opens, so
// small writes share frames; data received arrives as one Data event per I frame (a segment's
// bytes without its header), each exactly once and in order. The owner's callbacks run inside
// frameIn() and must not call back into the layer.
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
    bool allowV22 = true;          // SABME and modulo 128 tried and taken; false: version 2.0 only
    int window = 7;                // k of a modulo-8 link, 1 to 7
    int window128 = 32;            // k of a modulo-128 link, 1 to 127; the peer's XID may lower it
    std::size_t maxInfo = 256;     // N1: information bytes per I frame
    int retries = 10;              // N2: tries of a frame or a poll before the link is given up
    int baud = 1200;               // the radio's bit rate: a first guess until round trips are measured
    int slowestHopBaud = 0;        // a path guessed faster (one without air time) may still end on a radio
                                   // this slow behind a gateway: until a rate is measured, polls unanswered
                                   // while the frames could queue there do not count toward N2; 0: baud
    Millis txDelay = 300;          // the TNC's key-up time: a first guess, as baud
    Millis t1 = 0;                 // T1 until a round trip is measured; 0: from the first guesses
    Millis t3 = 180000;            // an idle link is polled after this long
    Millis ackDelay = -1;          // I frames received are acknowledged after this quiet time (0: at once);
                                   // -1: when no further frame of the peer's burst is coming
    bool fullDuplex = false;       // the TNC's setting, not needed by the link layer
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
    using Bytes = std::vector<std::uint8_t>;
    struct SentFrame {
        Bytes info;
        Millis sentAt = 0;     // handed to the TNC
        std::size_t ahead = 0; // bytes of this link queued up to its end then
        int sends = 0;
        int asked = 0;               // times the peer's REJ or SREJ asked for it again
        std::uint64_t handedEnd = 0; // the link's handedOver once its first copy was handed over
    };
    struct Link {
        LinkKey key;
        std::vector<Address> via; // the path our frames take
        LinkState state = LinkState::Connecting;
        bool incoming = false;
        int modulus = 8;
        int k = 4;              // I frames outstanding
        std::size_t n1 = 256;   // information bytes per I frame we send
        bool srej = false;      // the peer takes SREJ (and holds frames past a gap for ours)
        bool multiSrej = false; // several SREJ may be outstanding
        bool tryingV22 = false; // connecting with SABME
        int vs = 0, va = 0, vr = 0;
        int tries = 0; // of the frame or poll T1 waits for
        bool peerBusy = false, ownBusy = false, rejectSent = false, ackPending = false;
        bool reestablishing = false, drainThenDisconnect = false, dead = false;
        bool traffic = false; // an I frame has passed either way since the link came up
        int rejHonoured = -1; // the N(R) of the REJ last answered, until an acknowledgement moves V(A)
        bool xidPending = false;
        int xidTries = 0;
        Millis t1 = -1, t2 = -1, t3 = -1, xidT = -1; // deadlines; -1 = not running
        Millis t1Limit = -1;                         // how far frames heard from the peer may push T1
        Millis probe = -1;                           // an early poll while the rate is not measured
        bool probing = false;                        // timer recovery from that poll: its answer is a round trip
        double probeRate = 0;                        // ms per byte the next early poll assumes
        bool probeRepeated = false;                  // the first early poll has been asked again
        Millis probeDelay = 0;                       // the air time of frames heard since the burst was handed over
        Millis t1From = 0;                           // when the frame T1 waits on was handed over
        std::size_t t1Ahead = 0;                     // and this link's bytes queued up to its end then
        double airQueue = 0;                         // bytes of this link's frames not yet on air, as far as known
        Millis airQueueAt = 0;
        std::uint64_t handedOver = 0; // bytes of this link's frames handed to the TNC since it was made
        // Until the rate is measured: when the frames handed over would have gone on air on the
        // slowest hop the path plausibly has (slowestHopBaud). Polls unanswered before then are
        // enquiries that do not count toward N2.
        Millis plausiblyQueued = 0;
        int enquiries = 0;           // such polls since the last answer: each waits twice as long
        bool enquiring = false;      // timer recovery with such a poll out
        std::vector<SentFrame> sent; // by N(S)
        std::vector<Bytes> held;     // by N(S): received past a gap, waiting for it
        std::vector<char> isHeld, srejAsked;
        int heldCount = 0;
        int rxSinceAck = 0; // I frames taken since our last acknowledgement
        int peerBurst = 0;  // the most the peer sent in one burst before going quiet
        int burstRun = 0;   // I frames of the peer's burst now arriving
        std::size_t longestRx = 0;
        Millis lastRx = -1;     // when the last I frame arrived
        double rxMsPerByte = 0; // the peer's rate, from the spacing of its frames; 0: not known
        Bytes queue;
        std::size_t queueHead = 0;
        RoundTrip rtt;
        explicit Link(const RoundTrip& r) : rtt(r) {}
    };

    static std::string keyText(int port, const Address& own, const Address& remote);
    static std::string stationText(int port, const Address& remote);
    Link* find(const LinkKey& key);
    const Link* find(const LinkKey& key) const;
    Link& create(const LinkKey& key, const std::vector<Address>& via);
    void setModulus(Link& l, int modulus);
    int mod(const Link& l, int v) const { return v & (l.modulus - 1); }
    int outstanding(const Link& l) const { return mod(l, l.vs - l.va); }
    // What the peer may send past V(R): up to seven on a 2.0 link, what was agreed on a 2.2 one.
    static int rxWindow(const Link& l) { return l.modulus == 128 ? l.k : 7; }

    // One handler per state of the link.
    void disconnectedFrame(int port, const Frame& f, Millis now);
    void awaitingConnectionFrame(Link& l, const Frame& f, Millis now);
    void connectedFrame(Link& l, const Frame& f, Millis now);
    void timerRecoveryFrame(Link& l, const Frame& f, Millis now);
    void awaitingReleaseFrame(Link& l, const Frame& f, Millis now);
    // What a link that is up does with the unnumbered frames; false for the others.
    bool upUnnumbered(Link& l, const Frame& f, Millis now);
    void iFrameIn(Link& l, const Frame& f, Millis now);
    void deliver(Link& l, Bytes data);
    void scheduleAck(Link& l, std::size_t infoLength, Millis now);
    void learnPeerRate(Link& l, std::size_t frameBytes, Millis now);
    bool supervisoryCommon(Link& l, const Frame& f, Millis now); // false: the link was set up anew
    void selectiveRejectIn(Link& l, const Frame& f, Millis now);
    void askForMissing(Link& l, Millis now);
    void xidIn(Link& l, const Frame& f, Millis now);

    void linkUp(Link& l, bool incoming, Millis now); // the one place a link comes up
    void resetLink(Link& l);                         // set up anew: what was written is discarded
    void reestablish(Link& l, Millis now);
    void linkLost(Link& l, Millis now);

    void transmitOn(Link& l, bool command, const Control& control, Millis now, const std::uint8_t* info = nullptr,
                    std::size_t infoLength = 0, bool withPid = false);
    void transmitU(Link& l, bool command, FrameType type, bool pf, Millis now, const Bytes& info = {});
    void answer(int port, const Frame& f, FrameType type, bool final); // to a frame of no link
    void sendAck(Link& l, bool final, Millis now);
    void sendSetUp(Link& l, Millis now); // SABM or SABME
    void sendDisc(Link& l, Millis now);
    void sendXid(Link& l, bool command, bool pf, Millis now);
    void sendIFrame(Link& l, int ns, bool poll, Millis now);
    bool resend(Link& l, int ns, bool poll, bool asked, Millis now); // false: N2 reached, the link is lost
    void recoveryPoll(Link& l, Millis now);
    bool resendOutstanding(Link& l, int from, bool asked, Millis now);
    std::size_t ahead(Link& l, Millis now, std::size_t atLeast);
    void startT1(Link& l, Millis sentAt, std::size_t ahead);
    void scheduleProbe(Link& l);
    void nextProbe(Link& l, Millis now);
    void heardDuringProbes(Link& l, std::size_t frameBytes);
    void stopT1(Link& l, Millis now);
    void restartT3(Link& l, Millis now);
    bool validNr(const Link& l, int nr) const;
    void acknowledge(Link& l, int nr, Millis now);
    bool queuedAhead(const Link& l, Millis now) const;
    void t1Expired(Link& l, Millis now);
    void pump(Link& l, Millis now);
    void up(Link& l, bool incoming);
    void down(Link& l, DownReason reason);
    void sweep();
    std::size_t queued(const Link& l) const { return l.queue.size() - l.queueHead; }
    std::size_t unacknowledgedBytes(const Link& l) const;

    LinkSettings settings_;
    LinkOwner owner_;
    RoundTrip initialRtt_;
    double slowestMsPerByte_;         // the rate of the slowest hop plausible before a rate is measured
    bool slowerHopPlausible_ = false; // slower than the rate guessed
    std::unordered_map<std::string, Link> links_;
    std::unordered_map<std::string, bool> version22_; // per station: whether SABME worked
    std::vector<Transmission> out_;
    std::vector<LinkEvent> events_;
    bool anyDead_ = false;
};

} // namespace ax25link
