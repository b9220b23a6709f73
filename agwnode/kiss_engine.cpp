#include "agwnode/kiss_engine.h"

#include <algorithm>
#include <cstring>

namespace agw {

namespace {
using ax25link::Address;
using ax25link::LinkEvent;
using ax25link::LinkKey;
using ax25link::Millis;

std::vector<std::uint8_t> textData(const std::string& text) {
    std::vector<std::uint8_t> d(text.begin(), text.end());
    d.push_back(0);
    return d;
}

std::string keyText(const LinkKey& k) { return std::to_string(k.port) + ':' + k.own.text() + '>' + k.remote.text(); }

std::string downText(const LinkEvent& e) {
    const std::string remote = e.key.remote.text();
    switch (e.reason) {
    case ax25link::DownReason::RetriesExceeded:
        return "*** DISCONNECTED RETRYOUT With " + remote + "\r";
    case ax25link::DownReason::Refused:
        return "*** DISCONNECTED From Station " + remote + ": refused (DM)\r";
    default:
        return "*** DISCONNECTED From Station " + remote + "\r";
    }
}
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

bool KissEngine::keyOf(const Frame& f, LinkKey& key) const {
    key.port = f.port;
    return ax25link::parseAddress(f.from, key.own) && ax25link::parseAddress(f.to, key.remote);
}

void KissEngine::toNode(char kind, const LinkKey& key, const std::string& text) {
    Frame r;
    r.port = static_cast<std::uint8_t>(key.port);
    r.kind = kind;
    r.from = key.remote.text();
    r.to = key.own.text();
    r.data = textData(text);
    forNode_.push_back(std::move(r));
}

void KissEngine::refuseConnect(const Frame& f) {
    Frame d;
    d.port = f.port;
    d.kind = 'd';
    d.from = f.to;
    d.to = f.from;
    d.data = textData("*** DISCONNECTED From Station " + f.to + "\r");
    forNode_.push_back(std::move(d));
}

void KissEngine::connect(const Frame& f, const std::vector<Address>& via, Millis now) {
    LinkKey key;
    if (!keyOf(f, key) || f.port > 15) // a KISS port is 0 to 15
        return refuseConnect(f);
    layer_.connect(key, via, now); // a link already there goes on as it is
}

void KissEngine::nodeFrame(const Frame& f, Millis now) {
    LinkKey key;
    switch (f.kind) {
    case 'X': {
        Address call;
        bool ok = ax25link::parseAddress(f.from, call);
        if (ok) registered_.insert({f.port, call.text()});
        Frame r;
        r.port = f.port;
        r.kind = 'X';
        r.from = f.from;
        r.data = {static_cast<std::uint8_t>(ok ? 1 : 0)};
        forNode_.push_back(std::move(r));
        break;
    }
    case 'x': {
        Address call;
        if (ax25link::parseAddress(f.from, call)) registered_.erase({f.port, call.text()});
        break;
    }
    case 'k': // a toggle: the monitor follows setMonitor instead
        break;
    case 'C':
        connect(f, {}, now);
        break;
    case 'v': {
        // One byte n, then n digipeaters of ten bytes each. A path that cannot be taken as asked
        // (a call that does not parse, more than eight, fewer fields than n) is refused, never
        // shortened: the SABM would go another way than the host chose.
        const std::size_t n = f.data.empty() ? 0 : f.data[0];
        std::vector<Address> via;
        for (std::size_t i = 0; i < n && n <= ax25link::kMaxDigipeaters && 1 + (i + 1) * kCallField <= f.data.size();
             ++i) {
            const char* field = reinterpret_cast<const char*>(f.data.data() + 1 + i * kCallField);
            Address a;
            if (!ax25link::parseAddress(std::string(field, strnlen(field, kCallField)), a)) break;
            via.push_back(a);
        }
        if (via.size() != n) {
            refuseConnect(f);
            break;
        }
        connect(f, via, now);
        break;
    }
    case 'D':
        if (keyOf(f, key)) layer_.send(key, f.data.data(), f.data.size(), now);
        break;
    case 'd':
        if (!keyOf(f, key)) break;
        if (layer_.state(key) == ax25link::LinkState::Disconnected)
            toNode('d', key, "*** DISCONNECTED From Station " + key.remote.text() + "\r");
        else
            layer_.disconnect(key, false, now);
        break;
    case 'Y': {
        std::uint32_t count = keyOf(f, key) ? static_cast<std::uint32_t>(layer_.pending(key)) : 0;
        Frame r;
        r.port = f.port;
        r.kind = 'Y';
        r.from = f.from;
        r.to = f.to;
        r.data = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                  static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
        forNode_.push_back(std::move(r));
        break;
    }
    case 'K':
        // one leading byte, then the frame as it goes on air
        if (f.data.size() > 1) {
            ax25link::Transmission t;
            t.port = f.port;
            t.frame.assign(f.data.begin() + 1, f.data.end());
            pendingRaw_.push_back(std::move(t));
        }
        break;
    default:
        break; // R, m and the rest: nothing a KISS TNC has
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
        Frame m;
        m.port = static_cast<std::uint8_t>(kissPort);
        m.kind = 'K';
        if (parses) {
            m.from = parsed.source.text();
            m.to = parsed.destination.text();
        }
        m.data.reserve(length + 1);
        m.data.push_back(0);
        m.data.insert(m.data.end(), frame, frame + length);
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
            toNode('C', e.key,
                   (e.incoming ? "*** CONNECTED To Station " : "*** CONNECTED With Station ") + e.key.remote.text() +
                       "\r");
            break;
        case LinkEvent::Kind::Data: {
            Frame r;
            r.port = static_cast<std::uint8_t>(e.key.port);
            r.kind = 'D';
            r.pid = ax25link::kPidNoLayer3;
            r.from = e.key.remote.text();
            r.to = e.key.own.text();
            r.data = std::move(e.data);
            forNode_.push_back(std::move(r));
            break;
        }
        case LinkEvent::Kind::Reset: {
            // The node's link-reset path: a CONNECTED on a link that is up. The link layer has
            // thrown away what the peer had not acknowledged; nothing of it goes out again.
            auto up = upLinks_.find(keyText(e.key));
            if (up != upLinks_.end()) up->second.nodePaused = false; // the node starts the link afresh
            if (hooks_.log)
                hooks_.log("link " + e.key.own.text() + " - " + e.key.remote.text() +
                           " reset: " + std::to_string(e.discardedBytes) + " bytes not acknowledged discarded");
            toNode('C', e.key, "*** CONNECTED With Station " + e.key.remote.text() + "\r");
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
            toNode('d', e.key, downText(e));
            break;
        }
        }
    }
}

void KissEngine::takeForNode(std::vector<Frame>& out) {
    for (Frame& f : forNode_) out.push_back(std::move(f));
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
