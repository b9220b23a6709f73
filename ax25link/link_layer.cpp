#include "ax25link/link_layer.h"

#include <algorithm>

namespace ax25link {

namespace {
constexpr std::size_t kSupervisoryBytes = 16; // address field and control byte of a direct S frame
constexpr std::size_t kFrameOverhead = 18;    // address field, control and PID of a direct I frame
constexpr Millis kAnswerSlack = 500;          // the peer's processing and its TNC's latency
constexpr Millis kMaxT1 = 60000;

int mod8(int v) { return v & 7; }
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
    : settings_(settings), owner_(std::move(owner)), ackDelay_(settings.ackDelay), initialRtt_(0, 0, 0) {
    settings_.window = std::clamp(settings_.window, 1, 7);
    settings_.maxInfo = std::clamp<std::size_t>(settings_.maxInfo, 1, 2048);
    settings_.retries = std::max(settings_.retries, 1);
    settings_.txDelay = std::max<Millis>(settings_.txDelay, 0);
    Millis fullFrame = airTime(settings_.maxInfo + kFrameOverhead, settings_.baud);
    if (ackDelay_ < 0) ackDelay_ = settings_.fullDuplex ? 0 : fullFrame + fullFrame / 4 + 20;
    // Before a measurement: both key-ups, the peer's answer after its own wait for more frames,
    // and slack.
    Millis initial = settings_.t1 > 0 ? settings_.t1
                                      : 2 * settings_.txDelay + fullFrame + airTime(kSupervisoryBytes, settings_.baud) +
                                            kAnswerSlack;
    Millis floor = std::min(initial, 2 * settings_.txDelay + airTime(kSupervisoryBytes, settings_.baud) + 200);
    initialRtt_ = RoundTrip(initial, floor, kMaxT1);
}

// ---- Keys and records ----

std::string LinkLayer::keyText(int port, const Address& own, const Address& remote) {
    return std::to_string(port) + ':' + own.text() + '>' + remote.text();
}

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
    return l;
}

LinkState LinkLayer::state(const LinkKey& key) const {
    const Link* l = find(key);
    return l ? l->state : LinkState::Disconnected;
}

std::size_t LinkLayer::pending(const LinkKey& key) const {
    const Link* l = find(key);
    if (!l) return 0;
    std::size_t q = queued(*l);
    return static_cast<std::size_t>(mod8(l->vs - l->va)) + (q + settings_.maxInfo - 1) / settings_.maxInfo;
}

std::size_t LinkLayer::queuedBytes(const LinkKey& key) const {
    const Link* l = find(key);
    if (!l) return 0;
    std::size_t n = queued(*l);
    for (int i = l->va; i != l->vs; i = mod8(i + 1)) n += l->sent[i].info.size();
    return n;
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
    events_.push_back(std::move(e));
    l.dead = true;
    anyDead_ = true;
}

void LinkLayer::sweep() {
    if (!anyDead_) return;
    for (auto it = links_.begin(); it != links_.end();) it = it->second.dead ? links_.erase(it) : std::next(it);
    anyDead_ = false;
}

void LinkLayer::dropAll() {
    for (auto& [k, l] : links_) down(l, DownReason::EngineGone);
    sweep();
    portAirBusy_.clear();
}

// ---- Sending frames ----

Millis LinkLayer::transmit(int port, std::vector<std::uint8_t> frame, Millis now) {
    // Frames queue behind each other in the TNC; a new transmission starts with the key-up.
    Millis& busy = portAirBusy_[port];
    Millis start = busy > now ? busy : now + settings_.txDelay;
    busy = start + airTime(frame.size(), settings_.baud);
    out_.push_back(Transmission{port, std::move(frame)});
    return busy;
}

Millis LinkLayer::transmitOn(Link& l, bool command, std::uint8_t control, Millis now, const std::uint8_t* info,
                             std::size_t infoLength, bool withPid) {
    return transmit(
        l.key.port,
        buildFrame(l.key.remote, l.key.own, l.via, command, control, withPid, kPidNoLayer3, info, infoLength), now);
}

void LinkLayer::answer(int port, const Frame& f, FrameType type, bool final, Millis now) {
    std::vector<Address> back(f.via.rbegin(), f.via.rend());
    transmit(port, buildFrame(f.source, f.destination, back, false, uControl(type, final), false, 0, nullptr, 0), now);
}

void LinkLayer::sendAck(Link& l, bool final, Millis now) {
    transmitOn(l, false, sControl(l.ownBusy ? FrameType::RNR : FrameType::RR, l.vr, final), now);
    l.ackPending = false;
    l.t2 = -1;
}

void LinkLayer::startT1(Link& l, Millis airDone) {
    l.lastAirDone = airDone;
    l.t1 = airDone + l.rtt.timeout(l.tries - 1);
    l.t3 = -1;
}

void LinkLayer::stopT1(Link& l, Millis now) {
    l.t1 = -1;
    restartT3(l, now);
}

void LinkLayer::restartT3(Link& l, Millis now) {
    if (l.t1 < 0 && (l.state == LinkState::Connected || l.state == LinkState::TimerRecovery)) l.t3 = now + settings_.t3;
}

void LinkLayer::sendSabm(Link& l, Millis now) { startT1(l, transmitOn(l, true, uControl(FrameType::SABM, true), now)); }

void LinkLayer::sendDisc(Link& l, Millis now) { startT1(l, transmitOn(l, true, uControl(FrameType::DISC, true), now)); }

void LinkLayer::sendIFrame(Link& l, int ns, bool poll, Millis now) {
    SentFrame& s = l.sent[ns];
    s.airDone = transmitOn(l, true, iControl(ns, l.vr, poll), now, s.info.data(), s.info.size(), true);
    l.ackPending = false;
    l.t2 = -1;
}

void LinkLayer::resendOutstanding(Link& l, Millis now) {
    for (int n = l.va; n != l.vs; n = mod8(n + 1)) {
        l.sent[n].resent = true;
        sendIFrame(l, n, false, now);
    }
    if (l.va != l.vs) startT1(l, l.sent[mod8(l.vs - 1)].airDone);
}

void LinkLayer::recoveryPoll(Link& l, Millis now) {
    ++l.tries;
    if (l.va != l.vs && !l.peerBusy) {
        l.sent[l.va].resent = true;
        sendIFrame(l, l.va, true, now);
        startT1(l, l.sent[l.va].airDone);
    } else {
        startT1(l, transmitOn(l, true, sControl(l.ownBusy ? FrameType::RNR : FrameType::RR, l.vr, true), now));
        l.ackPending = false;
        l.t2 = -1;
    }
}

// Frames sent and not acknowledged go back to the head of the queue, the counters start again
// and a SABM sets the link up anew: after an FRMR or an impossible N(R).
void LinkLayer::requeueOutstanding(Link& l) {
    std::vector<std::uint8_t> again;
    for (int n = l.va; n != l.vs; n = mod8(n + 1))
        again.insert(again.end(), l.sent[n].info.begin(), l.sent[n].info.end());
    again.insert(again.end(), l.queue.begin() + static_cast<std::ptrdiff_t>(l.queueHead), l.queue.end());
    l.queue = std::move(again);
    l.queueHead = 0;
    l.vs = l.va = l.vr = 0;
}

void LinkLayer::reestablish(Link& l, Millis now) {
    requeueOutstanding(l);
    l.peerBusy = l.rejectSent = l.ackPending = false;
    l.t2 = l.t3 = -1;
    l.state = LinkState::Connecting;
    l.reestablishing = true;
    l.tries = 1;
    sendSabm(l, now);
}

void LinkLayer::pump(Link& l, Millis now) {
    if (l.dead) return;
    if (l.state == LinkState::Connected && !l.peerBusy) {
        bool sentAny = false;
        while (mod8(l.vs - l.va) < settings_.window && queued(l) > 0) {
            std::size_t n = std::min(queued(l), settings_.maxInfo);
            SentFrame& s = l.sent[l.vs];
            auto from = l.queue.begin() + static_cast<std::ptrdiff_t>(l.queueHead);
            s.info.assign(from, from + static_cast<std::ptrdiff_t>(n));
            s.resent = false;
            l.queueHead += n;
            int ns = l.vs;
            l.vs = mod8(l.vs + 1);
            bool poll = settings_.pollOnFullWindow && mod8(l.vs - l.va) == settings_.window;
            sendIFrame(l, ns, poll, now);
            sentAny = true;
        }
        if (l.queueHead > 4096 && l.queueHead * 2 > l.queue.size()) {
            l.queue.erase(l.queue.begin(), l.queue.begin() + static_cast<std::ptrdiff_t>(l.queueHead));
            l.queueHead = 0;
        }
        if (sentAny) {
            l.tries = 1;
            startT1(l, l.sent[mod8(l.vs - 1)].airDone);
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
    if (l.ackPending && ackDelay_ == 0) sendAck(l, false, now);
}

// ---- The owner's requests ----

bool LinkLayer::connect(const LinkKey& key, const std::vector<Address>& via, Millis now) {
    if (find(key) || via.size() > kMaxDigipeaters) return false;
    Link& l = create(key, via);
    l.state = LinkState::Connecting;
    l.tries = 1;
    sendSabm(l, now);
    return true;
}

bool LinkLayer::send(const LinkKey& key, const std::uint8_t* data, std::size_t count, Millis now) {
    Link* l = find(key);
    if (!l || l->state == LinkState::Disconnecting || l->drainThenDisconnect) return false;
    l->queue.insert(l->queue.end(), data, data + count);
    pump(*l, now);
    return true;
}

void LinkLayer::disconnect(const LinkKey& key, bool drainFirst, Millis now) {
    Link* l = find(key);
    if (!l) return;
    switch (l->state) {
    case LinkState::Connecting:
        transmitOn(*l, true, uControl(FrameType::DISC, true), now); // in case our SABM got through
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
        l->t2 = l->t3 = -1;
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
    if (l->state == LinkState::Connected || l->state == LinkState::TimerRecovery) sendAck(*l, false, now);
}

// ---- Frames heard ----

void LinkLayer::frameIn(int port, const std::uint8_t* bytes, std::size_t length, Millis now) {
    Frame f;
    if (!parseFrame(bytes, length, f) || !f.viaComplete) return; // a frame still on its way is not ours yet
    LinkKey key{port, f.destination, f.source};
    Link* l = find(key);
    if (!l) {
        noLinkFrame(port, f, now);
    } else {
        switch (l->state) {
        case LinkState::Connecting:
            connectingFrame(*l, f, now);
            break;
        case LinkState::Connected:
        case LinkState::TimerRecovery:
            connectedFrame(*l, f, now);
            break;
        case LinkState::Disconnecting:
            disconnectingFrame(*l, f, now);
            break;
        case LinkState::Disconnected:
            break;
        }
        pump(*l, now);
    }
    sweep();
}

void LinkLayer::noLinkFrame(int port, const Frame& f, Millis now) {
    if (!owner_.answersFor || !owner_.answersFor(port, f.destination)) return;
    if (!f.command) return; // responses to a link we do not have are left alone
    switch (f.type) {
    case FrameType::SABM: {
        LinkKey key{port, f.destination, f.source};
        std::vector<Address> back(f.via.rbegin(), f.via.rend());
        if (!owner_.accept || !owner_.accept(key, back)) {
            answer(port, f, FrameType::DM, f.pollFinal, now);
            return;
        }
        Link& l = create(key, back);
        l.state = LinkState::Connected;
        l.incoming = true;
        transmitOn(l, false, uControl(FrameType::UA, f.pollFinal), now);
        restartT3(l, now);
        up(l, true);
        return;
    }
    case FrameType::SABME: // modulo 128 is not spoken here: a 2.2 peer falls back to SABM
    case FrameType::DISC:
        answer(port, f, FrameType::DM, f.pollFinal, now);
        return;
    case FrameType::UI:
        return;
    default:
        if (f.pollFinal) answer(port, f, FrameType::DM, true, now);
        return;
    }
}

void LinkLayer::connectingFrame(Link& l, const Frame& f, Millis now) {
    switch (f.type) {
    case FrameType::UA:
        if (f.command) return;
        if (l.tries == 1) l.rtt.sample(now - l.lastAirDone);
        l.state = LinkState::Connected;
        l.t1 = -1;
        l.tries = 0;
        restartT3(l, now);
        if (!l.reestablishing) up(l, false);
        l.reestablishing = false;
        return;
    case FrameType::DM:
        if (f.command) return;
        down(l, l.reestablishing ? DownReason::DisconnectedByPeer : DownReason::Refused);
        return;
    case FrameType::SABM: // both called at once: the link is up
        transmitOn(l, false, uControl(FrameType::UA, f.pollFinal), now);
        l.state = LinkState::Connected;
        l.t1 = -1;
        l.tries = 0;
        restartT3(l, now);
        if (!l.reestablishing) up(l, false);
        l.reestablishing = false;
        return;
    case FrameType::SABME:
    case FrameType::DISC:
        transmitOn(l, false, uControl(FrameType::DM, f.pollFinal), now);
        return;
    default:
        return;
    }
}

void LinkLayer::disconnectingFrame(Link& l, const Frame& f, Millis now) {
    switch (f.type) {
    case FrameType::UA:
    case FrameType::DM:
        if (!f.command) down(l, DownReason::Disconnected);
        return;
    case FrameType::DISC:
        transmitOn(l, false, uControl(FrameType::UA, f.pollFinal), now);
        down(l, DownReason::Disconnected);
        return;
    case FrameType::SABM:
    case FrameType::SABME:
        transmitOn(l, false, uControl(FrameType::DM, f.pollFinal), now);
        return;
    default:
        if (f.command && f.pollFinal) transmitOn(l, false, uControl(FrameType::DM, true), now);
        return;
    }
}

void LinkLayer::connectedFrame(Link& l, const Frame& f, Millis now) {
    if (l.t1 < 0) restartT3(l, now);
    switch (f.type) {
    case FrameType::SABM: {
        // The peer set the link up again. Our UA may have been lost (nothing exchanged yet: the
        // same link); otherwise the counters start again and what it has not acknowledged is sent again.
        transmitOn(l, false, uControl(FrameType::UA, f.pollFinal), now);
        requeueOutstanding(l);
        l.peerBusy = l.rejectSent = l.ackPending = false;
        l.state = LinkState::Connected;
        l.tries = 0;
        l.t1 = l.t2 = -1;
        restartT3(l, now);
        return;
    }
    case FrameType::DISC:
        transmitOn(l, false, uControl(FrameType::UA, f.pollFinal), now);
        down(l, DownReason::DisconnectedByPeer);
        return;
    case FrameType::DM:
        if (!f.command) down(l, DownReason::DisconnectedByPeer);
        return;
    case FrameType::FRMR:
        reestablish(l, now);
        return;
    case FrameType::I:
        if (f.command) iFrameIn(l, f, now);
        return;
    case FrameType::RR:
    case FrameType::RNR:
    case FrameType::REJ:
        supervisoryIn(l, f, now);
        return;
    default:
        return; // UA, UI, XID, TEST, SREJ, SABME and the unknown: nothing for the link
    }
}

bool LinkLayer::validNr(const Link& l, int nr) const { return mod8(nr - l.va) <= mod8(l.vs - l.va); }

void LinkLayer::acknowledge(Link& l, int nr, Millis now) {
    if (nr == l.va) return;
    const SentFrame* newest = nullptr;
    for (; l.va != nr; l.va = mod8(l.va + 1)) {
        SentFrame& s = l.sent[l.va];
        newest = s.resent ? nullptr : &s;
    }
    if (newest && l.state == LinkState::Connected) l.rtt.sample(now - newest->airDone);
    if (l.va == l.vs) {
        if (l.state == LinkState::Connected) {
            l.tries = 0;
            if (l.peerBusy) {
                l.tries = 1;
                startT1(l, now); // keep asking whether the peer is still busy
            } else {
                stopT1(l, now);
            }
        }
    } else if (l.state == LinkState::Connected) {
        l.tries = 1;
        startT1(l, l.lastAirDone);
    }
}

void LinkLayer::iFrameIn(Link& l, const Frame& f, Millis now) {
    if (!validNr(l, f.nr)) {
        reestablish(l, now);
        return;
    }
    acknowledge(l, f.nr, now);
    if (f.ns == l.vr) {
        l.vr = mod8(l.vr + 1);
        l.rejectSent = false;
        if (f.infoLength > 0) {
            LinkEvent e;
            e.kind = LinkEvent::Kind::Data;
            e.key = l.key;
            e.data.assign(f.info, f.info + f.infoLength);
            events_.push_back(std::move(e));
        }
        if (f.pollFinal) {
            sendAck(l, true, now);
        } else {
            l.ackPending = true;
            l.t2 = now + ackDelay_;
        }
        return;
    }
    // Out of sequence or received twice: dropped (each is delivered once); one REJ per gap.
    if (!l.rejectSent) {
        l.rejectSent = true;
        transmitOn(l, false, sControl(FrameType::REJ, l.vr, f.pollFinal), now);
        l.ackPending = false;
        l.t2 = -1;
    } else if (f.pollFinal) {
        sendAck(l, true, now);
    }
}

void LinkLayer::supervisoryIn(Link& l, const Frame& f, Millis now) {
    if (!validNr(l, f.nr)) {
        reestablish(l, now);
        return;
    }
    bool wasBusy = l.peerBusy;
    l.peerBusy = f.type == FrameType::RNR;
    if (f.command && f.pollFinal) sendAck(l, true, now);
    if (l.state == LinkState::TimerRecovery) {
        acknowledge(l, f.nr, now);
        if (f.command || !f.pollFinal) return;
        // The answer to our poll: go on from where the peer stands.
        l.state = LinkState::Connected;
        l.tries = 0;
        l.t1 = -1;
        if (l.va != l.vs && !l.peerBusy) {
            l.tries = 1;
            resendOutstanding(l, now);
        } else if (l.peerBusy) {
            l.tries = 1;
            startT1(l, now);
        } else {
            restartT3(l, now);
        }
        return;
    }
    acknowledge(l, f.nr, now);
    if (f.type == FrameType::REJ && l.va != l.vs) {
        l.tries = 1;
        resendOutstanding(l, now);
    } else if (wasBusy && !l.peerBusy && l.va != l.vs) {
        l.tries = 1; // what went out before the peer got busy may not have been taken
        resendOutstanding(l, now);
    } else if (l.peerBusy && !wasBusy && l.t1 < 0) {
        l.tries = 1;
        startT1(l, now);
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
        sendSabm(l, now);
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
        recoveryPoll(l, now);
        return;
    case LinkState::TimerRecovery:
        if (l.tries >= settings_.retries) {
            transmitOn(l, false, uControl(FrameType::DM, false), now);
            down(l, DownReason::RetriesExceeded);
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
        if (l.ackPending && l.t2 >= 0 && now >= l.t2) sendAck(l, false, now);
        if (l.t1 >= 0 && now >= l.t1) t1Expired(l, now);
        if (!l.dead && l.t3 >= 0 && now >= l.t3 && l.t1 < 0 && l.state == LinkState::Connected) {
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
        if (l.ackPending) consider(l.t2);
        consider(l.t3);
    }
    return next;
}

} // namespace ax25link
