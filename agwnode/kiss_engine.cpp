#include "agwnode/kiss_engine.h"

#include <algorithm>

namespace agw {

namespace {
using ax25link::Address;
using ax25link::LinkEvent;
using ax25link::LinkKey;
using ax25link::Millis;

// The port is part of the text, so the same two calls on ports 0 and 1 are two links.
std::string keyText(const LinkKey& k) { return std::to_string(k.port) + ':' + k.own.text() + '>' + k.remote.text(); }

LinkDownReason reasonOf(ax25link::DownReason reason) {
    switch (reason) {
    case ax25link::DownReason::RetriesExceeded:
        return LinkDownReason::RetriesExceeded;
    case ax25link::DownReason::Refused:
        return LinkDownReason::Refused;
    default:
        return LinkDownReason::Ended;
    }
}

bool isStation(const Address& a) { return a.call[0] != 0; }

// The most I frames a link may have outstanding: a 2.2 link's window (modulo 128) is what it runs
// with when the peer takes SABME, the 2.0 window where it does not.
int largestWindow(const ax25link::LinkSettings& s) {
    const int v20 = std::clamp(s.window, 1, 7);
    return s.allowV22 ? std::max(v20, std::clamp(s.window128, 1, 127)) : v20;
}
} // namespace

KissEngine::KissEngine(const ax25link::LinkSettings& settings, Hooks hooks)
    : hooks_(std::move(hooks)),
      queueAhead_(std::max(kMinQueueAhead, 2 * static_cast<std::size_t>(largestWindow(settings)) *
                                               std::clamp<std::size_t>(settings.maxInfo, 1, 2048))),
      layer_(settings,
             ax25link::LinkOwner{[this](int port, const Address& call) {
                                     return registered_.count({port, call.text()}) > 0;
                                 },
                                 // A link the node would end at once (no stream, no spare record)
                                 // is refused here with DM.
                                 [this](const LinkKey& key, const std::vector<Address>&) {
                                     if (hooks_.takesIncoming && !hooks_.takesIncoming(key, acceptedNotHandedOver_))
                                         return false;
                                     ++acceptedNotHandedOver_;
                                     return true;
                                 }}) {}

void KissEngine::toNode(EngineEvent::Kind kind, const LinkKey& key) {
    EngineEvent e;
    e.kind = kind;
    e.port = key.port;
    e.own = key.own;
    e.remote = key.remote;
    forNode_.push_back(std::move(e));
}

void KissEngine::linkDown(const LinkKey& key, LinkDownReason reason) {
    toNode(EngineEvent::Kind::LinkDown, key);
    forNode_.back().reason = reason;
}

void KissEngine::connect(const EngineCommand& c, Millis now) {
    // A KISS port is 0 to 15. A path that cannot be taken as asked is refused, never shortened:
    // the SABM would go another way than the host chose.
    const LinkKey key{c.port, c.own, c.remote};
    bool goes = c.port >= 0 && c.port <= 15 && isStation(c.own) && isStation(c.remote) &&
                c.via.size() <= ax25link::kMaxDigipeaters;
    for (const Address& d : c.via) goes = goes && isStation(d);
    if (!goes) return linkDown(key, LinkDownReason::Ended);
    layer_.connect(key, c.via, now); // a link already there goes on as it is
}

void KissEngine::command(const EngineCommand& c, Millis now) {
    using Kind = EngineCommand::Kind;
    const LinkKey key{c.port, c.own, c.remote};
    switch (c.kind) {
    case Kind::Register: {
        const bool ok = isStation(c.own);
        if (ok) registered_.insert({c.port, c.own.text()});
        EngineEvent r;
        r.kind = EngineEvent::Kind::Registered;
        r.port = c.port;
        r.own = c.own;
        r.ok = ok;
        forNode_.push_back(std::move(r));
        break;
    }
    case Kind::Unregister:
        registered_.erase({c.port, c.own.text()});
        break;
    case Kind::Monitor:
        raw_ = c.on;
        break;
    case Kind::Connect:
        connect(c, now);
        break;
    case Kind::Send:
        layer_.send(key, c.data.data(), c.data.size(), now);
        break;
    case Kind::Disconnect:
        if (layer_.state(key) == ax25link::LinkState::Disconnected)
            linkDown(key, LinkDownReason::Ended);
        else
            layer_.disconnect(key, false, now);
        break;
    case Kind::AskPending:
        toNode(EngineEvent::Kind::Pending, key);
        forNode_.back().count = static_cast<std::uint32_t>(layer_.pending(key));
        break;
    case Kind::RawFrame: {
        if (c.data.empty()) break;
        ax25link::Transmission t;
        t.port = c.port;
        t.frame = c.data;
        pendingRaw_.push_back(std::move(t));
        break;
    }
    case Kind::AskVersion:
        break; // a KISS TNC has none to tell
    }
    linkEvents();
}

void KissEngine::noteQueued() {
    for (auto& entry : upLinks_) entry.second.queued = layer_.queuedBytes(entry.second.key);
}

void KissEngine::heard(int kissPort, const std::uint8_t* frame, std::size_t length, Millis now) {
    ax25link::Frame parsed;
    const bool parses = ax25link::parseFrame(frame, length, parsed);
    if (raw_) {
        EngineEvent m;
        m.kind = EngineEvent::Kind::Heard;
        m.port = kissPort;
        if (parses) m.remote = parsed.source;
        m.data.assign(frame, frame + length);
        forNode_.push_back(std::move(m));
    }
    // Only the link the frame is for can end in this call.
    if (parses) {
        const LinkKey key{kissPort, parsed.destination, parsed.source};
        auto up = upLinks_.find(keyText(key));
        if (up != upLinks_.end()) up->second.queued = layer_.queuedBytes(key);
    }
    layer_.frameIn(kissPort, frame, length, now);
    linkEvents();
}

void KissEngine::tick(Millis now) {
    noteQueued();
    layer_.tick(now);
    linkEvents();
}

void KissEngine::holdBackBusyLinks(const std::function<std::size_t(const LinkKey&)>& backlog, Millis now) {
    for (auto& entry : upLinks_) {
        UpLink& u = entry.second;
        const std::size_t waiting = backlog(u.key);
        const bool busy = u.farHeld ? waiting >= kFreeBelow : waiting > kBusyAbove;
        if (busy == u.farHeld) continue;
        u.farHeld = busy;
        layer_.setReceiveBusy(u.key, busy, now);
    }
}

void KissEngine::pauseFullLinks(const std::function<void(const LinkKey&, bool)>& pause) {
    for (auto& entry : upLinks_) {
        UpLink& u = entry.second;
        const std::size_t queued = layer_.queuedBytes(u.key);
        const bool full = u.nodePaused ? queued >= queueAhead_ / 2 : queued >= queueAhead_;
        if (full == u.nodePaused) continue;
        u.nodePaused = full;
        pause(u.key, full);
    }
}

void KissEngine::tncDown() {
    upLinks_.clear();
    layer_.dropAll();
    std::vector<LinkEvent> gone;
    layer_.takeEvents(gone); // the node ends its links itself
    std::vector<ax25link::Transmission> unsent;
    layer_.takeTransmissions(unsent);
    pendingRaw_.clear();
    raw_ = false;
}

void KissEngine::linkEvents() {
    std::vector<LinkEvent> events;
    layer_.takeEvents(events);
    for (LinkEvent& e : events) {
        switch (e.kind) {
        case LinkEvent::Kind::Up:
            upLinks_[keyText(e.key)] = UpLink{e.key};
            toNode(EngineEvent::Kind::LinkUp, e.key);
            forNode_.back().incoming = e.incoming;
            break;
        case LinkEvent::Kind::Data:
            toNode(EngineEvent::Kind::Data, e.key);
            forNode_.back().data = std::move(e.data);
            break;
        case LinkEvent::Kind::Reset: {
            // The node's link-reset path: a link up again while it is up. The link layer has
            // thrown away what the peer had not acknowledged; nothing of it goes out again.
            auto up = upLinks_.find(keyText(e.key));
            if (up != upLinks_.end()) up->second.nodePaused = false; // the node starts the link afresh
            if (hooks_.log)
                hooks_.log("link " + e.key.own.text() + " - " + e.key.remote.text() +
                           " reset: " + std::to_string(e.discardedBytes) + " bytes not acknowledged discarded");
            toNode(EngineEvent::Kind::LinkUp, e.key);
            break;
        }
        case LinkEvent::Kind::Down: {
            // The call that ended the link acknowledged nothing, so what was queued before it
            // is what the link layer discarded.
            auto up = upLinks_.find(keyText(e.key));
            std::size_t lost = e.discardedBytes;
            if (up != upLinks_.end()) {
                if (lost == 0) lost = up->second.queued;
                upLinks_.erase(up);
            }
            if (lost > 0 && hooks_.log)
                hooks_.log("link " + e.key.own.text() + " - " + e.key.remote.text() + " " +
                           ax25link::downReasonText(e.reason) + ": " + std::to_string(lost) + " bytes not delivered");
            linkDown(e.key, reasonOf(e.reason));
            break;
        }
        }
    }
}

void KissEngine::takeForNode(std::vector<EngineEvent>& out) {
    for (EngineEvent& e : forNode_) out.push_back(std::move(e));
    forNode_.clear();
    acceptedNotHandedOver_ = 0;
}

void KissEngine::takeForTnc(std::vector<ax25link::Transmission>& out) {
    // Frames in the order they were made: the link layer's, then the host's own frames.
    layer_.takeTransmissions(out);
    for (auto& t : pendingRaw_) out.push_back(std::move(t));
    pendingRaw_.clear();
}

} // namespace agw
