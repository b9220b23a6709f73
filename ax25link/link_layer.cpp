#include "ax25link/link_layer.h"

#include <algorithm>

#include "ax25link/xid.h"

namespace ax25link {

namespace {
constexpr std::size_t kSupervisoryBytes = 16; // address field and control byte of a direct S frame
constexpr std::size_t kFrameOverhead = 18;    // address field, control and PID of a direct I frame
constexpr Millis kAnswerSlack = 500;          // the peer's processing and its TNC's latency
constexpr Millis kMaxT1 = 60000;
constexpr int kSabmeTries = 3;        // then SABM: a station that never answers SABME may know only 2.0
constexpr int kXidTries = 3;          // then the defaults
constexpr Millis kXidHold = 2000;     // the caller's XID waits this long for data to go with
constexpr int kDefaultWindow128 = 32; // a 2.2 peer's window and N1 without an XID
constexpr std::size_t kDefaultN1 = 256;
constexpr std::size_t kMaxStationsRemembered = 4096;
constexpr Millis kQuietSlack = 30;       // past the expected end of the peer's next frame
constexpr std::size_t kProbeBytes = 600; // a burst worth asking about early
constexpr double kFastMsPerByte = 0.95;  // the rate of the first early question: 9600 Bd and a little
constexpr double kProbeSpread = 0.8;     // early polls only at rates clearly faster than the guess
constexpr Millis kGiveUpWithin = 45000;  // N2 tries of a link: within the node's 60 s, with room for the first
constexpr int kMaxEnquiryDoublings = 6;

// The bytes an I frame carries for the owner. A segment (version 2.2) starts with a header byte
// (and the original PID in the first); the segments arrive in order, so the stream of their
// bytes is the unit's.
std::vector<std::uint8_t> payloadOf(std::uint8_t pid, const std::uint8_t* info, std::size_t length) {
    std::size_t header = 0;
    if (pid == kPidSegment && length > 0) header = std::min<std::size_t>((info[0] & 0x80) ? 2 : 1, length);
    return std::vector<std::uint8_t>(info + header, info + length);
}

} // namespace

const char* downReasonText(DownReason reason) {
    switch (reason) {
    case DownReason::Disconnected:
        return "disconnected";
    case DownReason::DisconnectedByPeer:
        return "disconnected by peer";
    case DownReason::Refused:
        return "refused (DM)";
    case DownReason::RetriesExceeded:
        return "retry count exceeded";
    case DownReason::Cancelled:
        return "connect cancelled";
    case DownReason::EngineGone:
        return "TNC gone";
    }
    return "disconnected";
}

LinkLayer::LinkLayer(const LinkSettings& settings, LinkOwner owner)
    : settings_(settings), owner_(std::move(owner)), initialRtt_(0, 0, 0, 1200), slowestMsPerByte_(0) {
    settings_.window = std::clamp(settings_.window, 1, 7);
    settings_.window128 = std::clamp(settings_.window128, 1, 127);
    settings_.maxInfo = std::clamp<std::size_t>(settings_.maxInfo, 1, 2048);
    settings_.retries = std::max(settings_.retries, 1);
    settings_.txDelay = std::max<Millis>(settings_.txDelay, 0);
    // Before a measurement, from the first guesses: both key-ups, a full frame of the peer's,
    // our answer and slack (about 3 s at 1200 Bd); the floor is the shortest exchange.
    const Millis fullFrame = airTime(settings_.maxInfo + kFrameOverhead, settings_.baud);
    const Millis sFrame = airTime(kSupervisoryBytes, settings_.baud);
    Millis initial = settings_.t1 > 0 ? settings_.t1 : 2 * settings_.txDelay + fullFrame + sFrame + kAnswerSlack;
    Millis floor = std::min(initial, 2 * settings_.txDelay + sFrame + 200);
    initialRtt_ = RoundTrip(initial, floor, kMaxT1, settings_.baud, settings_.slowestHopBaud);
    const int slowest =
        settings_.slowestHopBaud > 0 ? std::min(settings_.slowestHopBaud, settings_.baud) : settings_.baud;
    slowerHopPlausible_ = slowest < settings_.baud;
    slowestMsPerByte_ = static_cast<double>(airTime(1000, slowest)) / 1000.0;
}

// ---- Keys and records ----

std::string LinkLayer::keyText(int port, const Address& own, const Address& remote) {
    return std::to_string(port) + ':' + own.text() + '>' + remote.text();
}

std::string LinkLayer::stationText(int port, const Address& remote) {
    return std::to_string(port) + ':' + remote.text();
}

// A dead record counts as absent even before it is swept, so a key can be connected again at once.
LinkLayer::Link* LinkLayer::find(const LinkKey& key) {
    auto it = links_.find(keyText(key.port, key.own, key.remote));
    return it == links_.end() || it->second.dead ? nullptr : &it->second;
}

const LinkLayer::Link* LinkLayer::find(const LinkKey& key) const {
    auto it = links_.find(keyText(key.port, key.own, key.remote));
    return it == links_.end() || it->second.dead ? nullptr : &it->second;
}

LinkLayer::Link& LinkLayer::create(const LinkKey& key, const std::vector<Address>& via) {
    std::string k = keyText(key.port, key.own, key.remote);
    links_.erase(k); // a dead record not yet swept
    Link& l = links_.emplace(k, Link(initialRtt_)).first->second;
    l.key = key;
    l.via = via;
    setModulus(l, 8);
    return l;
}

// The counters, the frames kept for resending and receiving, and the defaults of the version.
void LinkLayer::setModulus(Link& l, int modulus) {
    l.modulus = modulus;
    l.vs = l.va = l.vr = 0;
    l.sent.assign(static_cast<std::size_t>(modulus), SentFrame());
    l.held.assign(static_cast<std::size_t>(modulus), Bytes());
    l.isHeld.assign(static_cast<std::size_t>(modulus), 0);
    l.srejAsked.assign(static_cast<std::size_t>(modulus), 0);
    l.heldCount = 0;
    if (modulus == 128) {
        l.k = std::min(settings_.window128, kDefaultWindow128);
        l.n1 = std::min(settings_.maxInfo, kDefaultN1);
    } else {
        l.k = settings_.window;
        l.n1 = settings_.maxInfo;
        l.srej = l.multiSrej = false;
    }
}

LinkState LinkLayer::state(const LinkKey& key) const {
    const Link* l = find(key);
    return l ? l->state : LinkState::Disconnected;
}

std::size_t LinkLayer::pending(const LinkKey& key) const {
    const Link* l = find(key);
    if (!l) return 0;
    return static_cast<std::size_t>(outstanding(*l)) + (queued(*l) + l->n1 - 1) / l->n1;
}

std::size_t LinkLayer::unacknowledgedBytes(const Link& l) const {
    std::size_t n = queued(l);
    for (int i = l.va; i != l.vs; i = mod(l, i + 1)) n += l.sent[static_cast<std::size_t>(i)].info.size();
    return n;
}

std::size_t LinkLayer::queuedBytes(const LinkKey& key) const {
    const Link* l = find(key);
    return l ? unacknowledgedBytes(*l) : 0;
}

void LinkLayer::takeTransmissions(std::vector<Transmission>& out) {
    for (auto& t : out_) out.push_back(std::move(t));
    out_.clear();
}

void LinkLayer::takeEvents(std::vector<LinkEvent>& out) {
    for (auto& e : events_) out.push_back(std::move(e));
    events_.clear();
}

void LinkLayer::up(Link& l, bool incoming) {
    LinkEvent e;
    e.kind = LinkEvent::Kind::Up;
    e.key = l.key;
    e.incoming = incoming;
    events_.push_back(std::move(e));
}

void LinkLayer::down(Link& l, DownReason reason) {
    if (l.dead) return;
    LinkEvent e;
    e.kind = LinkEvent::Kind::Down;
    e.key = l.key;
    e.reason = reason;
    e.discardedBytes = unacknowledgedBytes(l);
    events_.push_back(std::move(e));
    l.dead = true;
    anyDead_ = true;
}

// Invalidates references to dead links, so it runs as the last step of the public calls that can
// end one.
void LinkLayer::sweep() {
    if (!anyDead_) return;
    for (auto it = links_.begin(); it != links_.end();) it = it->second.dead ? links_.erase(it) : std::next(it);
    anyDead_ = false;
}

void LinkLayer::dropAll() {
    for (auto& [k, l] : links_) down(l, DownReason::EngineGone);
    sweep();
}

// ---- Coming up, set up anew, lost ----

void LinkLayer::linkUp(Link& l, bool incoming, Millis now) {
    const bool announce = !l.reestablishing;
    l.state = LinkState::Connected;
    l.incoming = l.incoming || incoming;
    l.reestablishing = false;
    l.traffic = false;
    l.t1 = -1;
    l.tries = 0;
    restartT3(l, now);
    // A caller that goes quiet after our UA (or a flood of SABMs from no real station) is polled
    // after T1 rather than T3, so that N2 unanswered polls free the channel soon; anything heard
    // from it puts T3 back.
    if (incoming && announce) l.t3 = now + l.rtt.timeout(0, kSupervisoryBytes);
    if (announce) up(l, incoming);
    // The caller of a 2.2 link offers its parameters, in its first transmission with data (on
    // half duplex the answer would hold up the first bytes) or after a short wait; data goes with
    // the defaults meanwhile.
    if (l.modulus == 128 && !incoming && announce) {
        l.xidPending = true;
        l.xidTries = 0;
        l.xidT = now + kXidHold;
    }
}

// What was written and not acknowledged is discarded, never sent twice: AX.25 cannot tell which
// of those frames the peer kept. The owner hears of it with the count.
void LinkLayer::resetLink(Link& l) {
    LinkEvent e;
    e.kind = LinkEvent::Kind::Reset;
    e.key = l.key;
    e.discardedBytes = unacknowledgedBytes(l);
    events_.push_back(std::move(e));
    l.queue.clear();
    l.queueHead = 0;
    const int k = l.k;
    const std::size_t n1 = l.n1;
    const bool srej = l.srej, multiSrej = l.multiSrej;
    setModulus(l, l.modulus);
    l.k = k; // what was agreed in the XID holds for the same version
    l.n1 = n1;
    l.srej = srej;
    l.multiSrej = multiSrej;
    l.peerBusy = l.rejectSent = l.ackPending = false;
    l.enquiring = false;
    l.enquiries = 0;
    l.rejHonoured = -1;
    l.rxSinceAck = 0;
    l.traffic = false;
    l.t1 = l.t2 = l.t3 = -1;
}

// After an FRMR or an impossible N(R): the link is set up again with SABM(E).
void LinkLayer::reestablish(Link& l, Millis now) {
    resetLink(l);
    l.state = LinkState::Connecting;
    l.reestablishing = true;
    l.tryingV22 = l.modulus == 128;
    l.tries = 1;
    sendSetUp(l, now);
}

void LinkLayer::linkLost(Link& l, Millis now) {
    transmitU(l, false, FrameType::DM, false, now);
    down(l, DownReason::RetriesExceeded);
}

// ---- Sending frames ----

void LinkLayer::transmitOn(Link& l, bool command, const Control& control, Millis now, const std::uint8_t* info,
                           std::size_t infoLength, bool withPid) {
    Bytes frame = buildFrame(l.key.remote, l.key.own, l.via, command, control, withPid, kPidNoLayer3, info, infoLength);
    l.airQueue = static_cast<double>(ahead(l, now, 0) + frame.size() + kFcsAndFlags);
    l.handedOver += frame.size() + kFcsAndFlags;
    l.plausiblyQueued = std::max(l.plausiblyQueued, now) +
                        static_cast<Millis>(static_cast<double>(frame.size() + kFcsAndFlags) * slowestMsPerByte_);
    out_.push_back(Transmission{l.key.port, std::move(frame)});
    if (l.xidPending && l.xidTries == 0 && l.state == LinkState::Connected) {
        l.xidTries = 1;
        sendXid(l, true, true, now);
    }
}

// This link's own frames queue behind each other in the TNC (other stations' do not count) and
// go on air at the rate learnt so far: the bytes still ahead of a frame handed over now.
std::size_t LinkLayer::ahead(Link& l, Millis now, std::size_t atLeast) {
    if (now > l.airQueueAt) {
        l.airQueue = std::max(0.0, l.airQueue - static_cast<double>(now - l.airQueueAt) / l.rtt.msPerByte());
        l.airQueueAt = now;
    }
    return std::max(atLeast, static_cast<std::size_t>(l.airQueue));
}

void LinkLayer::transmitU(Link& l, bool command, FrameType type, bool pf, Millis now, const Bytes& info) {
    Control c;
    c.bytes[0] = uControl(type, pf);
    transmitOn(l, command, c, now, info.empty() ? nullptr : info.data(), info.size());
}

void LinkLayer::answer(int port, const Frame& f, FrameType type, bool final) {
    std::vector<Address> back(f.via.rbegin(), f.via.rend());
    out_.push_back(Transmission{
        port, buildFrame(f.source, f.destination, back, false, uControl(type, final), false, 0, nullptr, 0)});
}

void LinkLayer::sendAck(Link& l, bool final, Millis now) {
    transmitOn(l, false, sControl(l.ownBusy ? FrameType::RNR : FrameType::RR, l.vr, final, l.modulus), now);
    l.ackPending = false;
    l.t2 = -1;
    l.rxSinceAck = 0;
}

void LinkLayer::startT1(Link& l, Millis sentAt, std::size_t ahead) {
    l.t1From = sentAt;
    l.t1Ahead = ahead;
    Millis wait = l.rtt.timeout(l.tries - 1, ahead);
    // Each try beyond the first waits longer, but never so much that N2 of them outlast the
    // node's own patience with a station gone; never less than a round trip measured, though.
    // The bound counts every try after the first, the air time of the frame that asks included
    // (at 1200 Bd a resent frame is 2.4 s of it, and the spread of a slow channel's answers
    // would add as much again).
    if (l.tries > 1)
        wait = std::min(wait, std::max(l.rtt.likely(ahead, l.rtt.msPerByte()), kGiveUpWithin / settings_.retries));
    if (l.enquiring) wait <<= std::min(l.enquiries, kMaxEnquiryDoublings);
    l.t1 = sentAt + wait;
    l.t1Limit = l.t1 + wait;
    l.t3 = -1;
    // Until the rate is measured the bytes are waited for at the guess (radio_baud), which may be
    // far too slow: polls at a fast rate's time, then at half that rate and so on, the last at the
    // guess itself, find out soon whether the burst got through. Those that fire while the burst
    // is still on air go in its transmission and are answered with it (or lost with it); the
    // first after its end has a transmission of its own.
    l.probe = -1;
    if (!l.rtt.rateMeasured() && ahead >= kProbeBytes && l.state == LinkState::Connected &&
        kFastMsPerByte < kProbeSpread * l.rtt.msPerByte()) {
        l.probeRate = kFastMsPerByte;
        l.probeRepeated = false;
        l.probeDelay = 0;
        scheduleProbe(l);
    }
}

// On half duplex our burst cannot start while the peer is on air: the early polls wait that long too.
void LinkLayer::heardDuringProbes(Link& l, std::size_t frameBytes) {
    if (l.probe < 0) return;
    const Millis air = l.rtt.airOf(frameBytes + kFcsAndFlags);
    l.probeDelay += air;
    l.probe = std::min(l.probe + air, l.t1);
}

void LinkLayer::scheduleProbe(Link& l) {
    const Millis at = l.t1From + l.probeDelay + l.rtt.likely(l.t1Ahead, l.probeRate);
    l.probe = at < l.t1 ? at : -1;
}

// After an early poll: the next at half the rate, or at the guess when that is near. The one at
// the guess went after the burst as far as anything is known: it is T1's first poll, answered
// within a round trip or tried again.
void LinkLayer::nextProbe(Link& l, Millis now) {
    const double guess = l.rtt.msPerByte();
    // The first, timed for a fast channel, went in a transmission of its own if the channel is
    // that fast: unanswered within a round trip it was lost, and is asked once more.
    if (l.probeRate == kFastMsPerByte && !l.probeRepeated) {
        l.probeRepeated = true;
        l.probe = std::min(now + l.rtt.likely(kSupervisoryBytes, guess), l.t1);
        return;
    }
    if (l.probeRate >= guess) {
        l.probe = -1;
        const Millis wait = l.rtt.timeout(0, ahead(l, now, kSupervisoryBytes));
        if (now + wait < l.t1) {
            l.t1 = now + wait;
            l.t1Limit = l.t1 + wait;
        }
        return;
    }
    l.probeRate = 2 * l.probeRate < kProbeSpread * guess ? 2 * l.probeRate : guess;
    scheduleProbe(l);
}

void LinkLayer::stopT1(Link& l, Millis now) {
    l.t1 = -1;
    restartT3(l, now);
}

// Does nothing while T1 runs or outside the two connected states, so callers update state and t1
// before calling it.
void LinkLayer::restartT3(Link& l, Millis now) {
    if (l.t1 < 0 && (l.state == LinkState::Connected || l.state == LinkState::TimerRecovery)) l.t3 = now + settings_.t3;
}

void LinkLayer::sendSetUp(Link& l, Millis now) {
    transmitU(l, true, l.tryingV22 ? FrameType::SABME : FrameType::SABM, true, now);
    startT1(l, now, ahead(l, now, kSupervisoryBytes));
}

void LinkLayer::sendDisc(Link& l, Millis now) {
    transmitU(l, true, FrameType::DISC, true, now);
    startT1(l, now, ahead(l, now, kSupervisoryBytes));
}

void LinkLayer::sendXid(Link& l, bool command, bool pf, Millis now) {
    XidParams p;
    p.modulo128 = l.modulus == 128;
    p.halfDuplex = !settings_.fullDuplex; // what the operator told the TNC; half duplex unless said
    p.rej = true;
    p.srej = command || l.srej;
    p.multiSrej = command || l.multiSrej;
    p.segmenter = true; // segments from the peer are taken (their bytes delivered in order)
    p.n1Rx = command ? settings_.maxInfo : l.n1;
    p.windowRx = command ? (l.modulus == 128 ? settings_.window128 : settings_.window) : l.k;
    p.ackTimer = static_cast<int>(std::min<Millis>(l.rtt.timeout(0, 0), 65535));
    p.retries = std::min(settings_.retries, 255);
    transmitU(l, command, FrameType::XID, pf, now, encodeXid(p));
    if (command) l.xidT = now + l.rtt.timeout(l.xidTries - 1, ahead(l, now, kSupervisoryBytes));
}

void LinkLayer::sendIFrame(Link& l, int ns, bool poll, Millis now) {
    SentFrame& s = l.sent[static_cast<std::size_t>(ns)];
    transmitOn(l, true, iControl(ns, l.vr, poll, l.modulus), now, s.info.data(), s.info.size(), true);
    s.sentAt = now;
    s.ahead = ahead(l, now, s.info.size() + kFrameOverhead);
    if (s.sends == 0) s.handedEnd = l.handedOver;
    ++s.sends;
    l.traffic = true;
    l.ackPending = false;
    l.t2 = -1;
    l.rxSinceAck = 0;
}

// A frame sent again because the peer's REJ or SREJ asked for it counts toward N2 like a T1
// expiry: a path that spoils every retransmission ends the link instead of keeping it busy.
bool LinkLayer::resend(Link& l, int ns, bool poll, bool asked, Millis now) {
    SentFrame& s = l.sent[static_cast<std::size_t>(ns)];
    if (asked && ++s.asked > settings_.retries) {
        linkLost(l, now);
        return false;
    }
    sendIFrame(l, ns, poll, now);
    return true;
}

bool LinkLayer::resendOutstanding(Link& l, int from, bool asked, Millis now) {
    bool any = false;
    for (int n = from; n != l.vs; n = mod(l, n + 1)) {
        if (!resend(l, n, false, asked, now)) return false;
        any = true;
    }
    if (any) {
        const SentFrame& newest = l.sent[static_cast<std::size_t>(mod(l, l.vs - 1))];
        l.tries = std::max(l.tries, 1);
        startT1(l, newest.sentAt, newest.ahead);
    }
    return true;
}

// Frames plausibly still on their way to the peer, on a path guessed faster than a hop it may
// have (before the rate is measured): T1 was timed for a faster path than the one they take.
bool LinkLayer::queuedAhead(const Link& l, Millis now) const {
    return slowerHopPlausible_ && !l.rtt.rateMeasured() && l.va != l.vs && now < l.plausiblyQueued;
}

void LinkLayer::recoveryPoll(Link& l, Millis now) {
    l.enquiring = queuedAhead(l, now);
    if (l.enquiring) {
        // Asked with RR, not by sending the frame again (which would only queue behind the
        // others, and void the acknowledgements meanwhile as measures of the path); the first
        // counts as a try, the others not, each waiting twice as long as the one before.
        if (l.tries == 0) {
            l.tries = 1;
        } else {
            ++l.enquiries;
        }
        transmitOn(l, true, sControl(l.ownBusy ? FrameType::RNR : FrameType::RR, l.vr, true, l.modulus), now);
        l.ackPending = false;
        l.t2 = -1;
        l.rxSinceAck = 0;
        l.probing = true; // the acknowledgements meanwhile and its answer measure the round trip
        startT1(l, now, ahead(l, now, kSupervisoryBytes));
        return;
    }
    ++l.tries;
    if (l.va != l.vs && !l.peerBusy) {
        if (!resend(l, l.va, true, false, now)) return;
        const SentFrame& s = l.sent[static_cast<std::size_t>(l.va)];
        startT1(l, s.sentAt, s.ahead);
    } else {
        transmitOn(l, true, sControl(l.ownBusy ? FrameType::RNR : FrameType::RR, l.vr, true, l.modulus), now);
        l.ackPending = false;
        l.t2 = -1;
        l.rxSinceAck = 0;
        startT1(l, now, ahead(l, now, kSupervisoryBytes));
    }
}

void LinkLayer::pump(Link& l, Millis now) {
    if (l.dead) return;
    if (l.state == LinkState::Connected && !l.peerBusy) {
        bool sentAny = false;
        while (outstanding(l) < l.k && queued(l) > 0) {
            std::size_t n = std::min(queued(l), l.n1);
            SentFrame& s = l.sent[static_cast<std::size_t>(l.vs)];
            auto from = l.queue.begin() + static_cast<std::ptrdiff_t>(l.queueHead);
            s.info.assign(from, from + static_cast<std::ptrdiff_t>(n));
            s.sends = s.asked = 0;
            l.queueHead += n;
            int ns = l.vs;
            l.vs = mod(l, l.vs + 1);
            bool poll = settings_.pollOnFullWindow && outstanding(l) == l.k;
            sendIFrame(l, ns, poll, now);
            sentAny = true;
        }
        if (l.queueHead > 4096 && l.queueHead * 2 > l.queue.size()) {
            l.queue.erase(l.queue.begin(), l.queue.begin() + static_cast<std::ptrdiff_t>(l.queueHead));
            l.queueHead = 0;
        }
        if (sentAny) {
            if (l.t1 < 0) l.tries = 1;
            const SentFrame& newest = l.sent[static_cast<std::size_t>(mod(l, l.vs - 1))];
            startT1(l, newest.sentAt, newest.ahead);
        }
        if (l.drainThenDisconnect && queued(l) == 0 && l.va == l.vs) {
            l.drainThenDisconnect = false;
            l.state = LinkState::Disconnecting;
            l.tries = 1;
            l.t2 = l.t3 = -1;
            sendDisc(l, now);
            return;
        }
    }
    if (l.ackPending && l.t2 >= 0 && l.t2 <= now) sendAck(l, false, now);
}

// ---- The owner's requests ----

bool LinkLayer::connect(const LinkKey& key, const std::vector<Address>& via, Millis now) {
    if (find(key) || via.size() > kMaxDigipeaters) return false;
    Link& l = create(key, via);
    l.state = LinkState::Connecting;
    auto known = version22_.find(stationText(key.port, key.remote));
    l.tryingV22 = settings_.allowV22 && (known == version22_.end() || known->second);
    l.tries = 1;
    sendSetUp(l, now);
    return true;
}

bool LinkLayer::send(const LinkKey& key, const std::uint8_t* data, std::size_t count, Millis now) {
    Link* l = find(key);
    if (!l || l->state == LinkState::Disconnecting || l->drainThenDisconnect) return false;
    // Data is also accepted while connecting; pump holds it until the link is up. True means
    // queued, not delivered.
    l->queue.insert(l->queue.end(), data, data + count);
    pump(*l, now);
    return true;
}

void LinkLayer::disconnect(const LinkKey& key, bool drainFirst, Millis now) {
    Link* l = find(key);
    if (!l) return;
    switch (l->state) {
    case LinkState::Connecting:
        transmitU(*l, true, FrameType::DISC, true, now); // in case our SABM got through
        down(*l, DownReason::Cancelled);
        break;
    case LinkState::Connected:
    case LinkState::TimerRecovery:
        if (drainFirst && (queued(*l) > 0 || l->va != l->vs)) {
            l->drainThenDisconnect = true;
            break;
        }
        l->queue.clear();
        l->queueHead = 0;
        l->state = LinkState::Disconnecting;
        l->tries = 1;
        l->enquiring = false;
        l->t2 = l->t3 = -1;
        l->xidPending = false;
        l->xidT = -1;
        sendDisc(*l, now);
        break;
    default:
        break;
    }
    sweep();
}

void LinkLayer::setReceiveBusy(const LinkKey& key, bool busy, Millis now) {
    Link* l = find(key);
    if (!l || l->ownBusy == busy) return;
    l->ownBusy = busy;
    // Tells the peer at once with an RNR or RR. In other states only the flag is stored, and later
    // acknowledgements pick it up.
    if (l->state == LinkState::Connected || l->state == LinkState::TimerRecovery) sendAck(*l, false, now);
}

// ---- Frames heard ----

void LinkLayer::frameIn(int port, const std::uint8_t* bytes, std::size_t length, Millis now) {
    Frame f;
    if (!parseFrame(bytes, length, f) || !f.viaComplete) return; // a frame still on its way is not ours yet
    LinkKey key{port, f.destination, f.source};
    Link* l = find(key);
    if (l && l->modulus == 128 && f.type != FrameType::Unknown && f.type < FrameType::SABM) {
        if (!parseFrame(bytes, length, f, 128)) return; // I and S frames have two control bytes here
    }
    if (!l) {
        disconnectedFrame(port, f, now);
    } else {
        switch (l->state) {
        case LinkState::Connecting:
            awaitingConnectionFrame(*l, f, now);
            break;
        case LinkState::Connected:
        case LinkState::TimerRecovery:
            // The peer is on air: what it sends cannot have been our answer meanwhile (in half
            // duplex), nor can our poll have gone on air past it. Bounded, for a full-duplex peer
            // that never stops.
            if (l->t1 >= 0) l->t1 = std::min(l->t1 + l->rtt.airOf(length), l->t1Limit);
            // Frames of ours still plausibly queued behind a slower hop wait for the peer's too.
            if (l->plausiblyQueued > now)
                l->plausiblyQueued +=
                    static_cast<Millis>(static_cast<double>(length + kFcsAndFlags) * slowestMsPerByte_);
            heardDuringProbes(*l, length);
            if (l->state == LinkState::Connected) {
                connectedFrame(*l, f, now);
            } else {
                timerRecoveryFrame(*l, f, now);
            }
            break;
        case LinkState::Disconnecting:
            awaitingReleaseFrame(*l, f, now);
            break;
        case LinkState::Disconnected:
            break;
        }
        pump(*l, now);
    }
    sweep();
}

void LinkLayer::disconnectedFrame(int port, const Frame& f, Millis now) {
    if (!owner_.answersFor || !owner_.answersFor(port, f.destination)) return;
    if (!f.command) return; // responses to a link we do not have are left alone
    switch (f.type) {
    case FrameType::SABM:
    case FrameType::SABME: {
        LinkKey key{port, f.destination, f.source};
        std::vector<Address> back(f.via.rbegin(), f.via.rend());
        const bool v22 = f.type == FrameType::SABME;
        if ((v22 && !settings_.allowV22) || !owner_.accept || !owner_.accept(key, back)) {
            answer(port, f, FrameType::DM, f.pollFinal); // a 2.2 caller tries SABM next
            return;
        }
        Link& l = create(key, back);
        setModulus(l, v22 ? 128 : 8);
        transmitU(l, false, FrameType::UA, f.pollFinal, now);
        linkUp(l, true, now);
        return;
    }
    case FrameType::DISC:
        answer(port, f, FrameType::DM, f.pollFinal);
        return;
    case FrameType::UI:
        return;
    default:
        if (f.pollFinal) answer(port, f, FrameType::DM, true);
        return;
    }
}

void LinkLayer::awaitingConnectionFrame(Link& l, const Frame& f, Millis now) {
    auto remember = [this, &l](bool v22) {
        if (version22_.size() >= kMaxStationsRemembered) version22_.clear();
        version22_[stationText(l.key.port, l.key.remote)] = v22;
    };
    switch (f.type) {
    case FrameType::UA:
        if (f.command) return;
        if (l.tries == 1) l.rtt.sample(now - l.t1From, l.t1Ahead); // Karn's rule: the first SABM only
        if (!l.reestablishing) {
            setModulus(l, l.tryingV22 ? 128 : 8);
            if (settings_.allowV22) remember(l.tryingV22);
        }
        linkUp(l, false, now);
        return;
    case FrameType::DM:
    case FrameType::FRMR:
        if (f.command) return;
        if (l.tryingV22) { // a 2.0 station: SABM next, and from the start next time
            remember(false);
            l.tryingV22 = false;
            if (l.reestablishing) setModulus(l, 8);
            l.tries = 1;
            sendSetUp(l, now);
            return;
        }
        if (f.type == FrameType::DM) down(l, l.reestablishing ? DownReason::DisconnectedByPeer : DownReason::Refused);
        return;
    case FrameType::SABM:
    case FrameType::SABME: // both called at once: the link is up, in the version the peer asked for
        if (f.type == FrameType::SABME && !settings_.allowV22) {
            transmitU(l, false, FrameType::DM, f.pollFinal, now);
            return;
        }
        transmitU(l, false, FrameType::UA, f.pollFinal, now);
        if (!l.reestablishing || (f.type == FrameType::SABME) != (l.modulus == 128))
            setModulus(l, f.type == FrameType::SABME ? 128 : 8);
        linkUp(l, false, now);
        return;
    case FrameType::DISC:
        transmitU(l, false, FrameType::DM, f.pollFinal, now);
        return;
    default:
        return;
    }
}

void LinkLayer::awaitingReleaseFrame(Link& l, const Frame& f, Millis now) {
    switch (f.type) {
    case FrameType::UA:
    case FrameType::DM:
        if (!f.command) down(l, DownReason::Disconnected);
        return;
    case FrameType::DISC:
        transmitU(l, false, FrameType::UA, f.pollFinal, now);
        down(l, DownReason::Disconnected);
        return;
    case FrameType::SABM:
    case FrameType::SABME:
        transmitU(l, false, FrameType::DM, f.pollFinal, now);
        return;
    default:
        if (f.command && f.pollFinal) transmitU(l, false, FrameType::DM, true, now);
        return;
    }
}

bool LinkLayer::upUnnumbered(Link& l, const Frame& f, Millis now) {
    switch (f.type) {
    case FrameType::SABM:
    case FrameType::SABME: {
        if (!f.command) return true;
        const int modulus = f.type == FrameType::SABME ? 128 : 8;
        if (modulus == 128 && !settings_.allowV22) {
            transmitU(l, false, FrameType::DM, f.pollFinal, now);
            down(l, DownReason::DisconnectedByPeer);
            return true;
        }
        transmitU(l, false, FrameType::UA, f.pollFinal, now);
        // Nothing has passed since the link came up: our UA was lost, the same link goes on.
        if (!l.traffic && modulus == l.modulus) return true;
        resetLink(l);
        if (modulus != l.modulus) setModulus(l, modulus);
        l.state = LinkState::Connected;
        l.tries = 0;
        restartT3(l, now);
        return true;
    }
    case FrameType::DISC:
        transmitU(l, false, FrameType::UA, f.pollFinal, now);
        down(l, DownReason::DisconnectedByPeer);
        return true;
    case FrameType::DM:
        if (!f.command) down(l, DownReason::DisconnectedByPeer);
        return true;
    case FrameType::FRMR:
        reestablish(l, now);
        return true;
    case FrameType::XID:
        xidIn(l, f, now);
        return true;
    case FrameType::UA:
    case FrameType::UI:
    case FrameType::TEST:
    case FrameType::Unknown:
        return true; // nothing for the link
    default:
        return false;
    }
}

void LinkLayer::connectedFrame(Link& l, const Frame& f, Millis now) {
    if (l.t1 < 0) restartT3(l, now);
    if (upUnnumbered(l, f, now)) return;
    if (f.type == FrameType::I) {
        if (f.command) iFrameIn(l, f, now);
        return;
    }
    // RR, RNR, REJ, SREJ
    const bool wasBusy = l.peerBusy;
    if (!supervisoryCommon(l, f, now)) return;
    if (f.type == FrameType::SREJ) {
        selectiveRejectIn(l, f, now);
        return;
    }
    acknowledge(l, f.nr, now);
    if (f.type == FrameType::REJ && l.va != l.vs) {
        if (l.rejHonoured == f.nr) return; // the frames it asks for are on their way already
        l.rejHonoured = f.nr;
        resendOutstanding(l, l.va, true, now);
    } else if (wasBusy && !l.peerBusy && l.va != l.vs) {
        resendOutstanding(l, l.va, false, now); // what went out before the peer got busy may not have been taken
    } else if (l.peerBusy && l.t1 < 0) {
        l.tries = 1;
        startT1(l, now, kSupervisoryBytes); // keep asking whether the peer is still busy
    }
}

void LinkLayer::timerRecoveryFrame(Link& l, const Frame& f, Millis now) {
    if (upUnnumbered(l, f, now)) return;
    if (f.type == FrameType::I) {
        if (f.command) iFrameIn(l, f, now);
        return;
    }
    if (!supervisoryCommon(l, f, now)) return;
    if (f.type != FrameType::SREJ || f.pollFinal) acknowledge(l, f.nr, now);
    if (f.command || !f.pollFinal) {
        if (f.type == FrameType::SREJ) selectiveRejectIn(l, f, now);
        return;
    }
    // The answer to our poll: go on from where the peer stands.
    l.state = LinkState::Connected;
    l.probing = false;
    l.enquiring = false;
    l.enquiries = 0;
    l.probe = -1;
    l.tries = 0;
    l.t1 = -1;
    if (l.va != l.vs && !l.peerBusy) {
        resendOutstanding(l, l.va, false, now);
    } else if (l.peerBusy) {
        l.tries = 1;
        startT1(l, now, kSupervisoryBytes);
    } else {
        restartT3(l, now);
    }
}

// The checks every S frame gets, and the answer to a poll. False when the link was set up anew.
bool LinkLayer::supervisoryCommon(Link& l, const Frame& f, Millis now) {
    if (!validNr(l, f.nr)) {
        reestablish(l, now);
        return false;
    }
    if (f.type != FrameType::SREJ) l.peerBusy = f.type == FrameType::RNR;
    if (f.command && f.pollFinal) sendAck(l, true, now);
    return true;
}

// SREJ: the one frame N(R) again (and those the info field names); frames before it are
// acknowledged only when F is set.
void LinkLayer::selectiveRejectIn(Link& l, const Frame& f, Millis now) {
    if (f.pollFinal) acknowledge(l, f.nr, now);
    std::vector<int> wanted{f.nr};
    for (std::size_t i = 0; i < f.infoLength; ++i)
        wanted.push_back(l.modulus == 128 ? f.info[i] >> 1 : f.info[i] >> 5 & 7);
    bool any = false;
    for (int n : wanted) {
        if (mod(l, n - l.va) >= outstanding(l)) continue; // not outstanding
        if (!resend(l, n, false, true, now)) return;
        any = true;
    }
    if (any) {
        const SentFrame& s = l.sent[static_cast<std::size_t>(l.va)];
        l.tries = std::max(l.tries, 1);
        l.t1 = std::max(l.t1, now + l.rtt.timeout(0, s.ahead));
    }
}

bool LinkLayer::validNr(const Link& l, int nr) const { return mod(l, nr - l.va) <= outstanding(l); }

void LinkLayer::acknowledge(Link& l, int nr, Millis now) {
    if (nr == l.va) return;
    // Karn's rule: an acknowledgement that covers a frame sent twice says nothing of the round
    // trip, nor does one that came only after T1's poll (the early poll's answer does, and so
    // does an enquiry's: nothing was sent twice).
    bool once = l.state == LinkState::Connected || l.probing;
    const SentFrame* newest = nullptr;
    std::uint64_t gone = 0;
    for (; l.va != nr; l.va = mod(l, l.va + 1)) {
        SentFrame& s = l.sent[static_cast<std::size_t>(l.va)];
        once = once && s.sends == 1;
        newest = &s;
        gone = std::max(gone, s.handedEnd);
    }
    l.rejHonoured = -1;
    if (newest && once) {
        // The frames handed over after it may have gone in the same transmission: how far their
        // end lies beyond its own, in bytes at the rate learnt.
        const double perByte = l.rtt.msPerByte();
        double end = static_cast<double>(newest->ahead);
        for (int i = l.va; i != l.vs; i = mod(l, i + 1)) {
            const SentFrame& s = l.sent[static_cast<std::size_t>(i)];
            if (s.sends == 1)
                end = std::max(end,
                               static_cast<double>(s.sentAt - newest->sentAt) / perByte + static_cast<double>(s.ahead));
        }
        l.rtt.sample(now - newest->sentAt, newest->ahead, end);
    }
    // A frame acknowledged has been on air, and what was handed over before it: only what came
    // after it can still wait in the TNC. Without this a channel faster than the rate assumed
    // (or the fastest rate believed) would seem to queue ever more, and T1 would grow with it.
    const double after = static_cast<double>(l.handedOver - gone);
    if (ahead(l, now, 0) > after) l.airQueue = after;
    l.plausiblyQueued = std::min(l.plausiblyQueued, now + static_cast<Millis>(after * slowestMsPerByte_));
    if (l.state != LinkState::Connected) {
        // Timer recovery waits for the answer to its poll. An enquiry waits behind frames that
        // are still going out, as this acknowledgement shows: from now, for those left.
        if (l.enquiring && l.va != l.vs) startT1(l, now, ahead(l, now, kSupervisoryBytes));
        return;
    }
    l.tries = 0;
    if (l.va == l.vs) {
        if (l.peerBusy) {
            l.tries = 1;
            startT1(l, now, kSupervisoryBytes);
        } else {
            stopT1(l, now);
        }
    } else {
        // A partial acknowledgement: what is left was handed over earlier; T1 runs from now.
        l.tries = 1;
        startT1(l, now, ahead(l, now, 0));
    }
}

void LinkLayer::deliver(Link& l, Bytes data) {
    if (data.empty()) return;
    LinkEvent e;
    e.kind = LinkEvent::Kind::Data;
    e.key = l.key;
    e.data = std::move(data);
    events_.push_back(std::move(e));
}

void LinkLayer::learnPeerRate(Link& l, std::size_t frameBytes, Millis now) {
    // Frames of one transmission arrive one air time apart: the spacing tells the peer's rate.
    bool sameBurst = false;
    if (l.lastRx >= 0 && frameBytes >= 32) {
        const double guess = l.rxMsPerByte > 0 ? l.rxMsPerByte : l.rtt.airOf(1000) / 1000.0;
        const double gap = static_cast<double>(now - l.lastRx);
        if (gap >= 0 && gap < 3 * guess * static_cast<double>(frameBytes) + 100) {
            sameBurst = true;
            if (gap > 0) {
                const double rate = gap / static_cast<double>(frameBytes);
                l.rxMsPerByte = l.rxMsPerByte > 0 ? (3 * l.rxMsPerByte + rate) / 4 : rate;
            }
        }
    }
    l.lastRx = now;
    // A burst longer than the window learnt shows it wrong (a short line alone, a peer out of
    // data, looks like a window of one): forgotten, learnt again when this burst ends.
    l.burstRun = sameBurst ? l.burstRun + 1 : 1;
    if (l.peerBurst > 0 && l.burstRun > l.peerBurst) l.peerBurst = 0;
}

void LinkLayer::scheduleAck(Link& l, std::size_t infoLength, Millis now) {
    l.ackPending = true;
    ++l.rxSinceAck;
    if (settings_.ackDelay >= 0) {
        l.t2 = now + settings_.ackDelay;
        return;
    }
    // At once when half the peer's window has come (a full-duplex peer then never waits for
    // it; on half duplex the answer waits for the end of the burst in the TNC anyway), or when its
    // frame was short (its queue ran dry). A 2.0 peer's window is learnt from its bursts; four
    // until then, the usual.
    const int window = l.peerBurst > 0 ? std::min(l.peerBurst, rxWindow(l)) : (l.modulus == 128 ? l.k : 4);
    if (2 * l.rxSinceAck >= window || infoLength < l.longestRx) {
        l.t2 = now;
        return;
    }
    // Else when the next frame of the burst would have been heard: one frame like this one later.
    const double perByte = l.rxMsPerByte > 0 ? l.rxMsPerByte : l.rtt.airOf(1000) / 1000.0;
    const Millis next = static_cast<Millis>(perByte * static_cast<double>(infoLength + kFrameOverhead) * 1.25);
    l.t2 = now + next + kQuietSlack;
}

void LinkLayer::iFrameIn(Link& l, const Frame& f, Millis now) {
    if (!validNr(l, f.nr)) {
        reestablish(l, now);
        return;
    }
    l.traffic = true;
    learnPeerRate(l, f.infoLength + kFrameOverhead, now);
    acknowledge(l, f.nr, now);
    if (l.dead) return;
    const int ahead = mod(l, f.ns - l.vr);
    if (ahead == 0) {
        l.longestRx = std::max(l.longestRx, f.infoLength);
        deliver(l, payloadOf(f.pid, f.info, f.infoLength));
        l.vr = mod(l, l.vr + 1);
        l.rejectSent = false;
        const bool gapFilled = l.heldCount > 0 || l.srejAsked[static_cast<std::size_t>(f.ns)];
        l.srejAsked[static_cast<std::size_t>(f.ns)] = 0;
        while (l.isHeld[static_cast<std::size_t>(l.vr)]) {
            const auto at = static_cast<std::size_t>(l.vr);
            deliver(l, std::move(l.held[at]));
            l.held[at].clear();
            l.isHeld[at] = 0;
            l.srejAsked[at] = 0;
            --l.heldCount;
            l.vr = mod(l, l.vr + 1);
        }
        if (l.heldCount > 0) askForMissing(l, now); // the next gap
        if (f.pollFinal) {
            sendAck(l, true, now);
        } else if (gapFilled) {
            sendAck(l, false, now); // the peer waits on this after a selective reject
        } else {
            scheduleAck(l, f.infoLength, now);
        }
        return;
    }
    const bool inWindow = ahead < rxWindow(l);
    if (l.srej && inWindow) {
        // Held until the gap is filled, each missing frame asked for once.
        const auto at = static_cast<std::size_t>(f.ns);
        if (!l.isHeld[at]) {
            l.isHeld[at] = 1;
            ++l.heldCount;
            l.held[at] = payloadOf(f.pid, f.info, f.infoLength);
            l.longestRx = std::max(l.longestRx, f.infoLength);
        }
        askForMissing(l, now);
        if (f.pollFinal) sendAck(l, true, now);
        l.ackPending = false;
        l.t2 = -1;
        return;
    }
    // Out of sequence without SREJ, or received twice: dropped (each is delivered once); one REJ per gap.
    if (inWindow && !l.rejectSent) {
        l.rejectSent = true;
        transmitOn(l, false, sControl(FrameType::REJ, l.vr, f.pollFinal, l.modulus), now);
        l.ackPending = false;
        l.t2 = -1;
        l.rxSinceAck = 0;
    } else if (f.pollFinal || !inWindow) {
        sendAck(l, f.pollFinal, now); // sent again: our acknowledgement was lost
    }
}

// SREJ for each frame missing before the newest held (without multi-SREJ one at a time: the
// next when the one asked for has come), each asked for once.
void LinkLayer::askForMissing(Link& l, Millis now) {
    int newest = -1;
    for (int d = rxWindow(l) - 1; d > 0 && newest < 0; --d)
        if (l.isHeld[static_cast<std::size_t>(mod(l, l.vr + d))]) newest = mod(l, l.vr + d);
    if (newest < 0) return;
    bool oneOut = false;
    for (int n = l.vr; n != newest; n = mod(l, n + 1)) oneOut |= l.srejAsked[static_cast<std::size_t>(n)] != 0;
    for (int n = l.vr; n != newest && (l.multiSrej || !oneOut); n = mod(l, n + 1)) {
        const auto m = static_cast<std::size_t>(n);
        if (l.isHeld[m] || l.srejAsked[m]) continue;
        l.srejAsked[m] = 1;
        transmitOn(l, false, sControl(FrameType::SREJ, n, false, l.modulus), now);
        oneOut = true;
    }
}

void LinkLayer::xidIn(Link& l, const Frame& f, Millis now) {
    XidParams p;
    const bool ok = decodeXid(f.info, f.infoLength, p);
    if (!f.command && !l.xidPending) return; // an answer to nothing
    // The smaller of each offer wins; what is garbled or missing takes the defaults.
    const int ours = l.modulus == 128 ? settings_.window128 : settings_.window;
    const int theirs = ok && p.windowRx > 0 ? p.windowRx : (l.modulus == 128 ? kDefaultWindow128 : 7);
    l.k = std::clamp(std::min(ours, theirs), 1, l.modulus - 1);
    l.n1 = std::clamp<std::size_t>(std::min(settings_.maxInfo, ok && p.n1Rx > 0 ? p.n1Rx : kDefaultN1), 1, 2048);
    l.srej = ok && p.hasOptions && (p.srej || p.multiSrej); // multi-SREJ alone is answered too
    l.multiSrej = l.srej && p.multiSrej;
    if (f.command) {
        sendXid(l, false, f.pollFinal, now);
    } else {
        l.xidPending = false;
        l.xidT = -1;
    }
}

// ---- Time ----

void LinkLayer::t1Expired(Link& l, Millis now) {
    l.t1 = -1;
    switch (l.state) {
    case LinkState::Connecting:
        if (l.tries >= settings_.retries) {
            down(l, DownReason::RetriesExceeded);
            return;
        }
        ++l.tries;
        if (l.tryingV22 && l.tries > std::min(kSabmeTries, settings_.retries / 2)) {
            l.tryingV22 = false;
            if (l.reestablishing) setModulus(l, 8);
        }
        sendSetUp(l, now);
        return;
    case LinkState::Disconnecting:
        if (l.tries >= settings_.retries) {
            down(l, DownReason::Disconnected);
            return;
        }
        ++l.tries;
        sendDisc(l, now);
        return;
    case LinkState::Connected:
        l.state = LinkState::TimerRecovery;
        l.tries = 0;
        l.enquiries = 0;
        recoveryPoll(l, now);
        return;
    case LinkState::TimerRecovery:
        if (l.tries >= settings_.retries && !queuedAhead(l, now)) {
            linkLost(l, now);
            return;
        }
        recoveryPoll(l, now);
        return;
    case LinkState::Disconnected:
        return;
    }
}

void LinkLayer::tick(Millis now) {
    for (auto& [k, l] : links_) {
        if (l.dead) continue;
        if (l.ackPending && l.t2 >= 0 && now >= l.t2) {
            if (settings_.ackDelay < 0) l.peerBurst = std::max(l.peerBurst, l.rxSinceAck);
            sendAck(l, false, now);
        }
        if (l.t1 >= 0 && now >= l.t1) {
            l.probing = false;
            t1Expired(l, now);
        } else if (l.probe >= 0 && now >= l.probe) {
            l.probe = -1;
            const bool first = l.state == LinkState::Connected;
            if ((first || l.probing) && l.va != l.vs && !l.peerBusy && !l.rtt.rateMeasured()) {
                l.state = LinkState::TimerRecovery; // T1 keeps its deadline for the answer
                l.probing = true;
                l.tries = 1;
                transmitOn(l, true, sControl(l.ownBusy ? FrameType::RNR : FrameType::RR, l.vr, true, l.modulus), now);
                l.ackPending = false;
                l.t2 = -1;
                l.rxSinceAck = 0;
                nextProbe(l, now);
            }
        }
        if (l.dead) continue;
        if (l.xidPending && l.xidT >= 0 && now >= l.xidT) {
            if (l.xidTries >= kXidTries) { // none answered: the defaults stay
                l.xidPending = false;
                l.xidT = -1;
            } else {
                ++l.xidTries;
                sendXid(l, true, true, now);
            }
        }
        if (l.t3 >= 0 && now >= l.t3 && l.t1 < 0 && l.state == LinkState::Connected) {
            l.t3 = -1;
            l.state = LinkState::TimerRecovery;
            l.tries = 0;
            recoveryPoll(l, now);
        }
        pump(l, now);
    }
    sweep();
}

Millis LinkLayer::nextDeadline() const {
    Millis next = -1;
    auto consider = [&next](Millis t) {
        if (t >= 0 && (next < 0 || t < next)) next = t;
    };
    for (const auto& [k, l] : links_) {
        if (l.dead) continue;
        consider(l.t1);
        consider(l.probe);
        if (l.ackPending) consider(l.t2);
        consider(l.t3);
        if (l.xidPending) consider(l.xidT);
    }
    return next;
}

} // namespace ax25link
