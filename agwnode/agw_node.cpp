/*
 * Keeps the host's streams and the AX.25 links of one or more packet engines in step, with all
 * state under one mutex. Host calls become commands in an engine's outbox, which that engine's
 * thread fetches with takeOutbox; the answers come in through eventIn and end up in the streams'
 * queues, where the host fetches them. Window messages are gathered in posts_ and sent by
 * flushPosts after the mutex is released, together with the wake-ups for engines that have work.
 * tick carries out the time limits, and nextDeadline tells an engine's thread when the next one is
 * due. A link can outlive its stream: it goes on without one until it is drained and the engine
 * has confirmed its end.
 */
#include "agwnode/agw_node.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "agwnode/callsign.h"
#include "agwnode/command_level.h"

namespace agw {

namespace {

constexpr std::size_t kMaxReceivedBytes = 256 * 1024; // per stream, not yet fetched by the host
constexpr std::size_t kMaxMonitorFrames = 200;        // per stream, not yet fetched
constexpr std::size_t kMaxHeldBytes = 32 * 1024;      // written while a link is being set up
constexpr std::size_t kMaxQueuedBytes = 256 * 1024;   // per link, waiting for room in the outbox
constexpr auto kCountRetry = std::chrono::seconds(2); // a Y unanswered this long is asked again
constexpr auto kDrainPoll = std::chrono::seconds(1);
const char* const kPlainCall = "AGW"; // the node's call when no callsign is configured

// Changes ASCII letters alone, whatever the locale. Link keys are built with it, so "n0bbb" and
// "N0BBB" find the same link.
std::string upper(const std::string& call) {
    std::string u(call);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// The node's calls are all in normal form (settings and the command level check them); one that
// is not a station address would be sent as none, which no engine takes.
ax25link::Address addressOf(const std::string& call) {
    ax25link::Address a;
    if (!ax25link::parseAddress(call, a)) a = ax25link::Address();
    return a;
}

// The texts the host reads when a link comes up or ends, as packet engines word them.
std::string linkUpText(const std::string& remote, bool incoming) {
    return std::string(incoming ? "*** CONNECTED To Station " : "*** CONNECTED With Station ") + remote + "\r";
}

std::string linkDownText(const std::string& remote, LinkDownReason reason) {
    switch (reason) {
    case LinkDownReason::RetriesExceeded:
        return "*** DISCONNECTED RETRYOUT With " + remote + "\r";
    case LinkDownReason::Refused:
        return "*** DISCONNECTED From Station " + remote + ": refused (DM)\r";
    case LinkDownReason::Ended:
        break;
    }
    return "*** DISCONNECTED From Station " + remote + "\r";
}

// Takes line ends off the back, so that a text meant for the host fits into one line of the log
// and a command can be parsed without its CR.
std::string lineOf(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}
} // namespace

constexpr std::chrono::seconds AgwNode::kDrainLimit;
constexpr std::chrono::seconds AgwNode::kForgetLimit;
constexpr std::chrono::seconds AgwNode::kEndWaitLimit;
constexpr std::chrono::seconds AgwNode::kEndGrace;

// Streams are numbered from 1: settings.streams = 10 gives 11 entries, and the first is never
// handed out. That lets stream 0 stand for "no stream" in a link.
AgwNode::AgwNode(const NodeSettings& settings, const EngineLayout& layout, NodeLog& log, NodeHooks hooks,
                 NodeClock clock)
    : settings_(settings), log_(log), hooks_(std::move(hooks)), clock_(std::move(clock)),
      streams_(static_cast<std::size_t>(settings.streams) + 1), layout_(layout), engines_(layout.engines.size()) {}

AgwNode::AgwNode(const NodeSettings& settings, NodeLog& log, NodeHooks hooks, NodeClock clock)
    : AgwNode(settings, oneEngineLayout(settings), log, std::move(hooks), std::move(clock)) {}

void AgwNode::reconfigure(const NodeSettings& settings, const EngineLayout& layout) {
    std::unique_lock<std::mutex> lock(m_);
    for (const Stream& s : streams_)
        if (s.taken) return; // only between a close and the next open
    if (layout.engines.size() != engines_.size()) return; // the library keeps the engines it runs
    const bool calls = settings.callsigns != settings_.callsigns || settings.portCallsigns != settings_.portCallsigns ||
                       layout.ports != layout_.ports || layout.portsByNumber != layout_.portsByNumber;
    // registerCalls reads settings_ and layout_, so the old calls are taken back before the
    // assignment and the new ones registered after it. When neither the calls nor the ports
    // changed, the engines hear nothing.
    for (std::size_t e = 0; calls && e < engines_.size(); ++e) registerCalls(e, EngineCommand::Kind::Unregister);
    settings_ = settings;
    layout_ = layout;
    for (std::size_t e = 0; calls && e < engines_.size(); ++e) registerCalls(e, EngineCommand::Kind::Register);
    // The streams start empty, in their new number. Links that are still ending stay in links_, so
    // that the engine's answers to them find their entry.
    streams_.assign(static_cast<std::size_t>(settings.streams) + 1, Stream());
    for (auto& entry : links_) entry.second.stream = 0; // none is held while no stream is taken
    flushPosts(lock);
}

bool AgwNode::anyStreamTaken() {
    std::lock_guard<std::mutex> g(m_);
    for (const Stream& s : streams_)
        if (s.taken) return true;
    return false;
}

std::int32_t AgwNode::freeBuffers() {
    std::lock_guard<std::mutex> g(m_);
    return settings_.freeBuffers;
}

// Gives null for 0, for negative numbers and for those past the end. Callers count on that for
// links held by no stream, whose stream is 0.
AgwNode::Stream* AgwNode::at(std::int32_t stream) {
    if (stream < 1 || stream >= static_cast<std::int32_t>(streams_.size())) return nullptr;
    return &streams_[static_cast<std::size_t>(stream)];
}

AgwNode::RadioLink* AgwNode::linkOf(std::int32_t stream) {
    Stream* s = at(stream);
    return s ? s->link : nullptr;
}

AgwNode::RadioLink* AgwNode::linkFor(std::size_t engine, int port, const std::string& own, const std::string& remote) {
    auto it = links_.find(LinkKey(engine, port, upper(own), upper(remote)));
    return it == links_.end() ? nullptr : &it->second;
}

// Stream::link points into links_, so the container must leave its entries in place, and whoever
// erases one has to clear the pointer first, as removeLink and engineDown do. An entry that exists
// already for the pair is reset to a new link.
AgwNode::RadioLink& AgwNode::addLink(std::size_t engine, int port, const std::string& own, const std::string& remote,
                                     RadioLink::State state, std::int32_t stream) {
    LinkKey key(engine, port, upper(own), upper(remote));
    RadioLink& l = links_[key];
    l = RadioLink();
    l.key = key;
    l.engine = engine;
    l.port = port;
    l.own = own;
    l.remote = remote;
    l.state = state;
    l.stream = stream;
    l.since = now();
    if (Stream* s = at(stream)) s->link = &l;
    return l;
}

void AgwNode::removeLink(RadioLink* link) {
    if (Stream* s = at(link->stream))
        if (s->link == link) s->link = nullptr;
    // The key is copied because the erase ends the link's life; the caller's pointer is dead
    // afterwards. With the pair free again, launchWaiting may at once put a new link under the
    // same key.
    const LinkKey key = link->key;
    links_.erase(key);
    launchWaiting(key);
}

// Counts the engine's links that no stream holds, such as those still draining after the host has
// gone. settings_.spareLinks bounds how many incoming connects may add to them.
std::size_t AgwNode::unheldLinks(std::size_t engine) const {
    std::size_t n = 0;
    for (const auto& entry : links_) n += entry.second.stream == 0 && entry.second.engine == engine;
    return n;
}

// Asked before something is added, so the outbox can pass its bound by one command. pumpQueued and
// sendRaw heed it; connects, disconnects and questions for the count are queued regardless.
bool AgwNode::outboxFull(std::size_t engine) const {
    return engines_[engine].outboxBytes >= static_cast<std::size_t>(layout_.engines[engine].outboxKib) * 1024;
}

bool AgwNode::placeOf(int nodePort, std::size_t& engine, int& port) const {
    PortPlace place;
    if (!placeOfNodePort(layout_, nodePort, place)) return false;
    engine = place.engine;
    port = place.enginePort;
    return true;
}

int AgwNode::nodePortOf(std::size_t engine, int port) const {
    const int nodePort = nodePortAt(layout_, engine, port);
    // One engine as always: a port of it that [ports] leaves out is reported as its number + 1.
    if (nodePort < 0 && engines_.size() == 1 && layout_.engines[0].name.empty()) return port + 1;
    return nodePort;
}

std::vector<int> AgwNode::portsOf(std::size_t engine) const {
    std::vector<int> ports;
    // Two node ports may lie on one engine port; it is listed once, or calls would be registered
    // there twice.
    for (const auto& p : layout_.ports)
        if (p.second.engine == engine && std::find(ports.begin(), ports.end(), p.second.enginePort) == ports.end())
            ports.push_back(p.second.enginePort);
    // When ports are taken by number and none is listed for this engine, its calls are registered
    // on port 0 alone.
    if (ports.empty() && layout_.portsByNumber) ports.push_back(0);
    return ports;
}

// An entry for the node port replaces the general callsigns, even when it is empty: no call is
// taken on that port then. The reference points into settings_, so it holds until the settings are
// replaced.
const std::vector<std::string>& AgwNode::callsOn(std::size_t engine, int port) const {
    auto it = settings_.portCallsigns.find(nodePortOf(engine, port));
    return it == settings_.portCallsigns.end() ? settings_.callsigns : it->second;
}

int AgwNode::defaultNodePort() const {
    std::size_t engine = 0;
    int port = 0;
    // Port 1 if it leads to an engine, otherwise the first port listed. With no ports listed it
    // stays 1, and the caller's placeOf decides whether that leads anywhere.
    if (placeOf(1, engine, port) || layout_.ports.empty()) return 1;
    return layout_.ports.begin()->first;
}

// What lies below the node, in the words of the log and the host: an AGW engine and its ports,
// or a KISS TNC and its ports.
bool AgwNode::overKiss(std::size_t engine) const {
    const EngineKind kind = layout_.engines[engine].kind;
    return kind == EngineKind::KissTcp || kind == EngineKind::KissSerial;
}

const char* AgwNode::belowName(std::size_t engine) const { return overKiss(engine) ? "TNC" : "engine"; }

std::string AgwNode::portName(std::size_t engine, int port) const {
    return (overKiss(engine) ? "KISS port " : "AGW port ") + std::to_string(port);
}

const char* AgwNode::notConnectedText(std::size_t engine) const { return overKiss(engine) ? kTextNoTnc : kTextNoEngine; }

// Begins with a space so that it can be put straight behind a log text. It is empty for a single
// unnamed engine, whose lines need no name.
std::string AgwNode::engineName(std::size_t engine) const {
    if (engines_.size() == 1 && layout_.engines[0].name.empty()) return "";
    return " (" + layout_.engines[engine].label() + ")";
}

std::string AgwNode::nodeCall() const { return settings_.callsigns.empty() ? kPlainCall : settings_.callsigns[0]; }

// A command for an engine that is not connected is dropped, not kept for later: engineUp registers
// the calls and sets the monitoring again on a new connection. No thread is woken here; flushPosts
// does that once the caller is done.
void AgwNode::send(std::size_t engine, EngineCommand command) {
    Engine& e = engines_[engine];
    if (!e.connected) return;
    e.outboxBytes += command.outboxBytes();
    e.outbox.push_back(std::move(command));
}

void AgwNode::sendLink(EngineCommand::Kind kind, std::size_t engine, int port, const std::string& own,
                       const std::string& remote, std::vector<std::uint8_t> data) {
    EngineCommand c;
    c.kind = kind;
    c.port = port;
    c.own = addressOf(own);
    c.remote = addressOf(remote);
    c.data = std::move(data);
    send(engine, std::move(c));
}

void AgwNode::sendConnect(const RadioLink& link, const std::vector<std::string>& digis) {
    EngineCommand c;
    c.kind = EngineCommand::Kind::Connect;
    c.port = link.port;
    c.own = addressOf(link.own);
    c.remote = addressOf(link.remote);
    for (const std::string& d : digis) c.via.push_back(addressOf(d));
    send(link.engine, std::move(c));
}

// The entry stays until the engine's answer reaches disconnected(), and so the pair is not
// connected again too early. The new time in since starts the wait after which tick forgets a link
// that gets no answer.
void AgwNode::sendDisconnect(RadioLink& link) {
    sendLink(EngineCommand::Kind::Disconnect, link.engine, link.port, link.own, link.remote);
    link.state = RadioLink::Disconnecting;
    link.since = now();
}

void AgwNode::sendData(RadioLink& link, const std::uint8_t* data, std::size_t count) {
    if (settings_.logData) log_.line("data to " + link.remote + ": " + escapedBytes(data, count));
    // Past the outbox's bound the data waits on the link, in order, and counts in TXCount.
    const std::size_t room = kMaxQueuedBytes - std::min(kMaxQueuedBytes, link.queued.size());
    if (count > room)
        log_.line("link " + link.own + " - " + link.remote + ": " + std::to_string(count - room) +
                      " bytes not sent, the " + belowName(link.engine) + " is not reading",
                  "queue full");
    link.queued.insert(link.queued.end(), data, data + std::min(count, room));
    pumpQueued();
}

// Moves queued bytes into the outboxes in pieces of at most kDataPerFrame, one Send each. Draining
// links take part because the host wrote their data before it disconnected; a paused link keeps
// its bytes. It has to run whenever room, a pause or a link's state changes in favour of sending.
void AgwNode::pumpQueued() {
    for (auto& entry : links_) {
        RadioLink& l = entry.second;
        while (!l.queued.empty() && !l.paused && !outboxFull(l.engine) &&
               (l.state == RadioLink::Up || l.state == RadioLink::Draining)) {
            const std::size_t n = std::min(kDataPerFrame, l.queued.size());
            std::vector<std::uint8_t> piece(l.queued.begin(), l.queued.begin() + static_cast<std::ptrdiff_t>(n));
            l.queued.erase(l.queued.begin(), l.queued.begin() + static_cast<std::ptrdiff_t>(n));
            sendLink(EngineCommand::Kind::Send, l.engine, l.port, l.own, l.remote, std::move(piece));
        }
    }
}

// Rebuilds the outbox without the link's Send commands and adds up outboxBytes anew. The order of
// the rest and the link's other commands are kept; what takeOutbox has already handed over is out
// of reach.
void AgwNode::dropOutboxData(const RadioLink& link) {
    Engine& e = engines_[link.engine];
    std::deque<EngineCommand> kept;
    e.outboxBytes = 0;
    for (EngineCommand& c : e.outbox) {
        const bool ofLink = LinkKey(link.engine, c.port, c.own.text(), c.remote.text()) == link.key;
        if (c.kind == EngineCommand::Kind::Send && ofLink) continue;
        e.outboxBytes += c.outboxBytes();
        kept.push_back(std::move(c));
    }
    e.outbox.swap(kept);
}

// countAskedAt serves two clocks: txCount repeats a question unanswered for kCountRetry, and tick
// asks every kDrainPoll while the link drains. countIn clears countAsked.
void AgwNode::askCount(RadioLink& link) {
    sendLink(EngineCommand::Kind::AskPending, link.engine, link.port, link.own, link.remote);
    link.countAsked = true;
    link.countAskedAt = now();
}

// Starts the end and returns; the rest follows from the engine's answers and from tick. A link
// that is already Draining or Disconnecting is left as it is.
void AgwNode::endLink(RadioLink& link) {
    // The engine throws away what it has not yet handed to the transmitter when it gets d, so
    // the link is ended once its count of queued frames has fallen to 0.
    if (link.state == RadioLink::Up) {
        link.state = RadioLink::Draining;
        link.since = now();
        askCount(link);
    } else if (link.state == RadioLink::Connecting) {
        link.abort = true; // the engine ignores d while it tries: ended when the connect is answered
        link.since = now();
    }
}

// Parts the stream from its link: the stream can start a new session at once, while the link goes
// on under stream 0 until its end is confirmed. A connect still waiting for its pair is simply
// given up.
void AgwNode::detachLink(std::int32_t stream) {
    Stream* s = at(stream);
    if (!s) return;
    s->waiting = WaitingConnect();
    if (RadioLink* l = s->link) {
        endLink(*l);
        l->stream = 0;
        s->link = nullptr;
    }
}

// Changes are queued, not merged, because sessionState hands them out one at a time. The stream
// must exist; this is not checked here.
void AgwNode::report(std::int32_t stream, std::int32_t state) {
    Stream* s = at(stream);
    s->changes.push_back(state);
    posts_.push_back({s->window, stream, kBitState});
}

void AgwNode::deliver(std::int32_t stream, const std::uint8_t* data, std::size_t count) {
    Stream* s = at(stream);
    // All or nothing: a block that would take the backlog over the bound is dropped whole, so the
    // host is not left with the first half of a frame.
    if (s->rxBytes + count > kMaxReceivedBytes) {
        log_.line("stream " + std::to_string(stream) + ": " + std::to_string(count) +
                  " received bytes dropped, the host is not fetching");
        return;
    }
    // Cut into pieces of at most kMessagePiece, each of which getMsg hands over whole. One message
    // is posted for the block however many pieces it makes, so the host has to fetch until the
    // count is 0.
    for (std::size_t at = 0; at < count; at += kMessagePiece) {
        std::size_t n = std::min(kMessagePiece, count - at);
        s->rx.emplace_back(data + at, data + at + n);
    }
    s->rxBytes += count;
    posts_.push_back({s->window, stream, kBitData});
}

void AgwNode::deliverText(std::int32_t stream, const std::string& text) {
    deliver(stream, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void AgwNode::deliverNotSent(std::int32_t stream, std::size_t count) {
    char line[64];
    // kTextNotSent is the format itself and must hold a single conversion for an unsigned number.
    // A text beyond 63 characters is cut off.
    std::snprintf(line, sizeof line, kTextNotSent, static_cast<unsigned>(count));
    deliverText(stream, line);
}

// ---- the node functions ----

std::int32_t AgwNode::findFreeStream() {
    // Nothing is reserved here: the stream counts as taken from setAppl on, so two calls in a row
    // give the same number.
    std::lock_guard<std::mutex> g(m_);
    for (std::size_t i = 1; i < streams_.size(); ++i)
        if (!streams_[i].taken) return static_cast<std::int32_t>(i);
    return kNoFreeStream;
}

void AgwNode::setAppl(std::int32_t stream, std::int32_t flags, std::int32_t mask) {
    std::unique_lock<std::mutex> lock(m_);
    Stream* s = at(stream);
    if (!s) return;
    // Calling this again for a held stream just replaces its flags and mask.
    if (!s->taken) log_.line("stream " + std::to_string(stream) + " registered");
    s->taken = true;
    s->flags = flags;
    // A mask of 0 keeps the stream out of the choice for incoming connects (see incoming).
    s->mask = mask;
    // Bit 128 asks for monitored frames. Without it those already collected are dropped, and
    // syncMonitor turns the engines' monitoring off if no other stream wants it.
    if (!(flags & 128)) s->raw.clear();
    syncMonitor();
    flushPosts(lock);
}

void AgwNode::setHandle(std::int32_t stream, void* window) {
    std::lock_guard<std::mutex> g(m_);
    if (Stream* s = at(stream)) s->window = window;
}

void AgwNode::deallocateStream(std::int32_t stream) {
    std::unique_lock<std::mutex> lock(m_);
    Stream* s = at(stream);
    if (!s || !s->taken) return;
    // Must come before the stream is wiped, since the link to be ended is found through it. No
    // state change is reported, as the window and the queue of changes go with the stream.
    detachLink(stream);
    *s = Stream();
    log_.line("stream " + std::to_string(stream) + " released");
    syncMonitor();
    flushPosts(lock);
}

// Command 1 opens a session with the node's command level, 2 ends whatever session there is. Other
// values, and commands that do not fit the present state, do nothing.
void AgwNode::sessionControl(std::int32_t stream, std::int32_t command) {
    std::unique_lock<std::mutex> lock(m_);
    Stream* s = at(stream);
    if (!s || !s->taken) return;
    if (command == 1 && s->session == Session::None && !linkOf(stream)) {
        // The host talks to the node first: connected at once, to the node's command level.
        s->session = Session::Node;
        s->ownCall = settings_.callsigns.empty() ? "" : settings_.callsigns[0];
        s->peerCall = nodeCall();
        report(stream, 1);
    } else if (command == 2 && s->session != Session::None) {
        if (RadioLink* l = linkOf(stream))
            log_.line("stream " + std::to_string(stream) + ": host ends the link with " + l->remote);
        detachLink(stream);
        endSession(*s);
        report(stream, 0);
    }
    flushPosts(lock);
}

void AgwNode::sessionState(std::int32_t stream, std::int32_t* state, std::int32_t* change) {
    std::lock_guard<std::mutex> g(m_);
    Stream* s = at(stream);
    *state = 0;
    *change = 0;
    if (!s) return;
    // Queued changes come first, oldest first, one per call and with change = 1; when none is
    // left, the present state is given with change = 0. After a link reset the queue holds 0 and
    // then 1, and the host sees both.
    if (!s->changes.empty()) {
        *state = s->changes.front();
        *change = 1;
        s->changes.pop_front();
    } else {
        *state = s->session != Session::None ? 1 : 0;
    }
}

void AgwNode::getCallsign(std::int32_t stream, char* buffer20) {
    std::lock_guard<std::mutex> g(m_);
    // At most 19 characters go into the 20 zeroed bytes, so the call is followed by a NUL.
    std::memset(buffer20, 0, 20);
    if (Stream* s = at(stream))
        std::memcpy(buffer20, s->peerCall.data(), std::min<std::size_t>(s->peerCall.size(), 19));
}

void AgwNode::getMsg(std::int32_t stream, std::uint8_t* buffer300, std::int32_t* length, std::int32_t* count) {
    std::unique_lock<std::mutex> lock(m_);
    *length = 0;
    *count = 0;
    Stream* s = at(stream);
    if (!s || s->rx.empty()) return;
    const std::vector<std::uint8_t>& piece = s->rx.front();
    // The size of the host's buffer is not known here: it must hold kMessagePiece bytes, the most
    // that deliver puts into one piece.
    std::memcpy(buffer300, piece.data(), piece.size());
    *length = static_cast<std::int32_t>(piece.size());
    // True just for the fetch that takes the backlog across the mark. If the mark were 1000, going
    // from 1100 to 900 would be true and from 900 to 700 no more, so the engine's thread is not
    // woken at every fetch.
    const bool letGo = s->rxBytes >= kBacklogFreeBelow && s->rxBytes - piece.size() < kBacklogFreeBelow;
    s->rxBytes -= piece.size();
    s->rx.pop_front();
    *count = static_cast<std::int32_t>(s->rx.size());
    // A far end held back for this backlog may go on now: its engine's thread is told at once.
    const RadioLink* l = s->link;
    if (!letGo || !l || !hooks_.wake) return;
    // Copied while the mutex is held: once it is released the link may be gone.
    const std::size_t engine = l->engine;
    lock.unlock();
    hooks_.wake(engine);
}

void AgwNode::getRaw(std::int32_t stream, std::uint8_t* buffer500, std::int32_t* length, std::int32_t* count) {
    std::lock_guard<std::mutex> g(m_);
    *length = 0;
    *count = 0;
    Stream* s = at(stream);
    if (!s || s->raw.empty()) return;
    // raw frames are kept as the port byte followed by the frame (see monitorIn)
    const std::vector<std::uint8_t>& f = s->raw.front();
    // The bytes before the frame are zeroed and just the port is filled in. An entry of 21 bytes
    // is the port and 20 bytes of frame, so the length becomes kMonitorFrameAt + 20. monitorIn has
    // already turned away frames that would not fit kMonitorBuffer.
    std::memset(buffer500, 0, kMonitorFrameAt);
    buffer500[kMonitorPortAt] = f[0];
    std::memcpy(buffer500 + kMonitorFrameAt, f.data() + 1, f.size() - 1);
    *length = static_cast<std::int32_t>(kMonitorFrameAt + f.size() - 1);
    s->raw.pop_front();
    *count = static_cast<std::int32_t>(s->raw.size());
}

// Where the bytes go depends on the stream: onto the air when its link is up, into held while a
// connect is tried or waits, to the command level when there is no link, and nowhere once the link
// is being ended.
void AgwNode::sendMsg(std::int32_t stream, const std::uint8_t* data, std::int32_t length) {
    std::unique_lock<std::mutex> lock(m_);
    Stream* s = at(stream);
    if (!s || s->session == Session::None || length <= 0) return;
    const std::size_t n = static_cast<std::size_t>(length);
    RadioLink* l = linkOf(stream);
    // The asterisk is tested first, so that other data is not parsed. In a session that came from
    // an incoming connect the data is not looked at.
    if ((l || s->waiting.active) && s->session == Session::Node && data[0] == '*' &&
        parseCommandLine(lineOf(std::string(data, data + n))).kind == NodeCommand::LinkedTo) {
        // A link announcement is for the node alone, also when the host sends one while linked.
        flushPosts(lock);
        return;
    }
    // Once linked every byte is the far station's: the link ends by the host's disconnect
    // (SessionControl 2), by the far station or by a failure, never by what the data says.
    if (l && l->state == RadioLink::Up) {
        sendData(*l, data, n);
    } else if ((l && l->state == RadioLink::Connecting) || s->waiting.active) {
        // Bytes beyond the bound are counted in heldDropped, and the host is told their number
        // once the connect has its outcome. With 32000 bytes held, a write of 1000 has 768 taken
        // and 232 counted.
        std::size_t room = kMaxHeldBytes - std::min(kMaxHeldBytes, s->held.size());
        std::size_t take = std::min(room, n);
        s->held.insert(s->held.end(), data, data + take);
        s->heldDropped += n - take;
    } else if (!l && s->session == Session::Node) {
        // The command level: lines end in CR (or LF).
        for (std::size_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(data[i]);
            if (c == '\r' || c == '\n') {
                std::string line;
                // Swapped out before the command runs, so commandLine is empty whatever the
                // command does to the session.
                line.swap(s->commandLine);
                runCommand(stream, line);
                if (linkOf(stream) || s->waiting.active) {
                    // Bytes after the C command's line are data for the new link.
                    for (++i; i < n; ++i) s->held.push_back(data[i]);
                    break;
                }
            } else if (s->commandLine.size() < kMessagePiece) {
                // A line longer than kMessagePiece is cut there; the rest is ignored up to the
                // line's end.
                s->commandLine += c;
            }
        }
    }
    // otherwise the link is being ended: nothing more goes out on it
    flushPosts(lock);
}

// A frame is sent now or not at all: with a bad port or length, no connection or a full outbox it
// is logged and dropped, and the host is not told. The least length is two AX.25 addresses of 7
// bytes and the control byte, 7 + 7 + 1 = 15.
void AgwNode::sendRaw(std::int32_t nodePort, const std::uint8_t* frame, std::int32_t length) {
    std::unique_lock<std::mutex> lock(m_);
    std::size_t engine = 0;
    int port = 0;
    // Two addresses and a control byte at least; the engine sends nothing shorter.
    if (!placeOf(nodePort, engine, port) || length < 15 || static_cast<std::size_t>(length) > kMaxRawFrameBytes) {
        log_.line("frame of " + std::to_string(length) + " bytes for node port " + std::to_string(nodePort) +
                  " not sent");
        return;
    }
    if (!engines_[engine].connected) {
        log_.line("frame for node port " + std::to_string(nodePort) + " not sent: " + belowName(engine) +
                      " not connected" + engineName(engine),
                  "ui down");
        return;
    }
    if (outboxFull(engine)) {
        ++uiDropped_;
        log_.line(std::to_string(uiDropped_) + " UI frames dropped so far: the " + belowName(engine) +
                      " is not reading" + engineName(engine),
                  "ui dropped");
        return;
    }
    EngineCommand c;
    c.kind = EngineCommand::Kind::RawFrame;
    c.port = port;
    c.data.assign(frame, frame + length);
    send(engine, std::move(c));
    flushPosts(lock);
}

// Gives the frames still to go out: those the engine reported last plus the bytes that wait here.
// It may hold the host's thread for up to kCountWait to get a fresh count.
std::int32_t AgwNode::txCount(std::int32_t stream) {
    std::unique_lock<std::mutex> lock(m_);
    Stream* s = at(stream);
    if (!s || s->session == Session::None) return 0;
    RadioLink* l = linkOf(stream);
    auto frames = [](std::size_t bytes) {
        // Rounds up: 0 bytes are no frame, 1 byte is one, and kDataPerFrame + 1 bytes are two.
        return static_cast<std::int32_t>((bytes + kDataPerFrame - 1) / kDataPerFrame);
    };
    if (!l) return s->waiting.active ? frames(s->held.size()) : 0;
    if (l->state == RadioLink::Connecting) return frames(s->held.size());
    if (l->state != RadioLink::Up) return 0;
    // What waits for room in the outbox counts as well: the host's pending count rises when
    // the engine stops reading.
    if (!l->queued.empty() || (l->countAsked && now() - l->countAskedAt < kCountRetry))
        return l->count + frames(l->queued.size());
    askCount(*l);
    // countArrived_ is notified for other links too, so the wait looks for a change of this
    // number, which countIn raises at each answer.
    const std::uint64_t before = l->answers;
    // The hook is called with the mutex held here, unlike in flushPosts, so it must not call back
    // into the node.
    if (hooks_.wake) hooks_.wake(l->engine);
    // The engine answers within a millisecond when it is well; the host's thread waits no
    // longer than kCountWait and then goes on with the count it had.
    countArrived_.wait_for(lock, kCountWait, [&] {
        RadioLink* again = linkOf(stream);
        return again != l || l->answers != before;
    });
    // Looked up again because the mutex was free during the wait: the link may have ended and l be
    // dead.
    l = linkOf(stream);
    return l && l->state == RadioLink::Up ? l->count + frames(l->queued.size()) : 0;
}

// ---- the engine side ----

bool AgwNode::wantsEngine(std::size_t engine) {
    std::lock_guard<std::mutex> g(m_);
    for (const auto& entry : links_)
        if (entry.second.engine == engine) return true;
    // A taken stream wants every engine, as its next connect can go to any of them. A link wants
    // its own engine, even when no stream holds it any more.
    for (const Stream& s : streams_)
        if (s.taken) return true;
    return false;
}

void AgwNode::engineUp(std::size_t engine) {
    std::unique_lock<std::mutex> lock(m_);
    Engine& e = engines_[engine];
    // Must be set before the first send, which drops commands for an engine that is not connected.
    // The calls and the monitoring are told anew because nothing is carried over from an earlier
    // connection.
    e.connected = true;
    e.heard = false;
    e.rawOn = false; // off on every new connection
    EngineCommand version;
    version.kind = EngineCommand::Kind::AskVersion;
    send(engine, std::move(version));
    registerCalls(engine, EngineCommand::Kind::Register);
    syncMonitor();
    flushPosts(lock);
}

void AgwNode::registerCalls(std::size_t engine, EngineCommand::Kind kind) {
    // Every call once per port, the ports in the order [ports] first names them.
    const std::vector<int> ports = portsOf(engine);
    std::vector<std::string> calls;
    for (int port : ports)
        for (const std::string& c : callsOn(engine, port))
            if (std::find(calls.begin(), calls.end(), c) == calls.end()) calls.push_back(c);
    // Ordered by call and then by port: calls A and B on ports 0 and 1 go out as A on 0, A on 1, B
    // on 0, B on 1. A call meant for one port alone is left out on the others.
    for (const std::string& call : calls)
        for (int port : ports) {
            const std::vector<std::string>& on = callsOn(engine, port);
            if (std::find(on.begin(), on.end(), call) != on.end()) sendLink(kind, engine, port, call, "");
        }
}

// Clears what the session was collecting to send. Received data and queued state changes stay, so
// the host can still fetch them; the link is the caller's to part from first.
void AgwNode::endSession(Stream& s) {
    s.session = Session::None;
    s.commandLine.clear();
    s.held.clear();
    s.heldDropped = 0;
    s.waiting = WaitingConnect();
}

void AgwNode::engineDown(std::size_t engine, const std::string& why) {
    std::unique_lock<std::mutex> lock(m_);
    Engine& e = engines_[engine];
    // An empty reason, or a connection that was not up, leaves no line in the log.
    if (e.connected && !why.empty())
        log_.line(std::string(belowName(engine)) + " connection lost" + engineName(engine) + ": " + why);
    e.connected = false;
    e.rawOn = false;
    e.outbox.clear();
    e.outboxBytes = 0;
    // Only this engine's links end. A stream at the node's command level is on no engine: it
    // ends when no engine is left to connect through, as with one engine.
    const bool noneLeft = std::none_of(engines_.begin(), engines_.end(), [](const Engine& x) { return x.connected; });
    for (std::size_t i = 1; i < streams_.size(); ++i) {
        Stream& s = streams_[i];
        // Worked out before the next line clears s.link, or the stream would pass for one at the
        // command level.
        const bool onIt = (s.link && s.link->engine == engine) || (s.waiting.active && s.waiting.engine == engine);
        if (s.link && s.link->engine == engine) s.link = nullptr;
        // With two engines of which the first goes down, a stream linked through the first ends,
        // while one at the command level stays because the second can still be used.
        if (s.session == Session::None || !(onIt || (noneLeft && !s.link))) continue;
        endSession(s);
        report(static_cast<std::int32_t>(i), 0);
    }
    // The links may go now, as no stream points to them any more.
    for (auto it = links_.begin(); it != links_.end();)
        it = it->second.engine == engine ? links_.erase(it) : std::next(it);
    // A host thread may be waiting in txCount for a count that will not come; it wakes and finds
    // its link gone.
    countArrived_.notify_all();
    flushPosts(lock);
}

void AgwNode::takeOutbox(std::size_t engine, std::vector<EngineCommand>& out) {
    std::lock_guard<std::mutex> g(m_);
    Engine& e = engines_[engine];
    for (EngineCommand& c : e.outbox) out.push_back(std::move(c));
    e.outbox.clear();
    e.outboxBytes = 0;
    // The emptied outbox has room again for data waiting on the links. What is moved now goes with
    // the next call, so the engine's thread has to ask again until nothing comes.
    pumpQueued();
}

std::size_t AgwNode::receiveBacklog(std::size_t engine, int port, const std::string& own, const std::string& remote) {
    std::lock_guard<std::mutex> g(m_);
    RadioLink* l = linkFor(engine, port, own, remote);
    // An unknown pair and a link without a stream both give 0: nobody is there to fetch, so there
    // is no backlog to hold the far end back for.
    Stream* s = l && l->stream ? at(l->stream) : nullptr;
    return s ? s->rxBytes : 0;
}

void AgwNode::pauseLinkData(std::size_t engine, int port, const std::string& own, const std::string& remote,
                            bool paused) {
    std::unique_lock<std::mutex> lock(m_);
    RadioLink* l = linkFor(engine, port, own, remote);
    // Paused data stays on the link and goes on counting in txCount; when the pause ends it moves
    // to the outbox at once, as far as there is room.
    if (!l || l->paused == paused) return;
    l->paused = paused;
    if (!paused) pumpQueued();
    flushPosts(lock);
}

std::size_t AgwNode::freeStreamsFor(std::size_t engine, int port, const std::string& own) const {
    bool ours = false;
    for (const std::string& c : callsOn(engine, port))
        if (sameCallsign(c, own)) ours = true;
    std::size_t n = 0;
    for (std::size_t i = 1; ours && i < streams_.size(); ++i) {
        const Stream& s = streams_[i];
        // The same conditions as in incoming(), and the two must stay alike: takesIncoming would
        // otherwise promise a stream that incoming() does not find.
        n += s.taken && s.session == Session::None && s.mask != 0 && !s.link && !s.waiting.active;
    }
    return n;
}

bool AgwNode::takesIncoming(std::size_t engine, int port, const std::string& own, const std::string& remote,
                            std::size_t notHandedOver) {
    std::lock_guard<std::mutex> g(m_);
    if (linkFor(engine, port, own, remote)) return true; // the node's own answer for a pair it knows
    // The ones not handed over take the free streams first, then spare records, as incoming() will.
    const std::size_t free = freeStreamsFor(engine, port, own);
    // With 2 free streams and 3 connects not yet handed over, two of them take the streams and one
    // a spare record. The new connect is then accepted if the links without a stream plus 1 stay
    // below spareLinks.
    if (notHandedOver < free) return true;
    return unheldLinks(engine) + (notHandedOver - free) < static_cast<std::size_t>(settings_.spareLinks);
}

bool AgwNode::monitorWantedLocked() const {
    for (const Stream& s : streams_)
        if (s.taken && (s.flags & 128)) return true;
    return false;
}

bool AgwNode::monitorWanted() {
    std::lock_guard<std::mutex> g(m_);
    return monitorWantedLocked();
}

void AgwNode::endAllLinks(std::size_t engine) {
    std::lock_guard<std::mutex> g(m_);
    for (const auto& entry : links_) {
        const RadioLink& l = entry.second;
        // A link still Connecting is left out, as the engine ignores a disconnect while it tries.
        // Nothing is drained, the links keep their state and no thread is woken: the commands lie
        // in the outbox for the next takeOutbox.
        if (l.engine == engine && l.state != RadioLink::Connecting)
            sendLink(EngineCommand::Kind::Disconnect, l.engine, l.port, l.own, l.remote);
    }
}

void AgwNode::tick(Clock::time_point at) {
    std::unique_lock<std::mutex> lock(m_);
    // Links to forget are collected and removed after both loops, because removeLink erases from
    // links_ and may add a waiting connect to it.
    std::vector<RadioLink*> forget;
    for (auto& entry : links_) {
        RadioLink& l = entry.second;
        if (l.state == RadioLink::Draining) {
            if (at - l.since > kDrainLimit) {
                log_.line("link " + l.own + " - " + l.remote + ": still " + std::to_string(l.count) +
                          " frames queued, ended anyway");
                // The time for draining is up, so the rest is given up; without this the link
                // could wait for good on an engine that does not read.
                l.queued.clear();
                sendDisconnect(l);
            } else if (at - l.countAskedAt > kDrainPoll) {
                askCount(l);
            }
        } else if (l.state == RadioLink::Connecting && l.stream != 0 &&
                   at - l.since > std::chrono::seconds(settings_.connectTimeout)) {
            // This takes the link off its stream and sets abort, so from the next round on it
            // falls under the branch below and is forgotten after kForgetLimit without an answer.
            connectTimedOut(l);
        } else if ((l.state == RadioLink::Disconnecting || (l.state == RadioLink::Connecting && l.abort)) &&
                   l.stream == 0 && at - l.since > kForgetLimit) {
            log_.line("link " + l.own + " - " + l.remote + ": no answer from the " + belowName(l.engine) + ", forgotten", "forgotten");
            forget.push_back(&l);
        }
    }
    // Connects waiting for their pair's previous link: past the wait that link is ended at
    // once (what it still had queued is lost), and after a grace for the d's answer forgotten.
    for (std::size_t i = 1; i < streams_.size(); ++i) {
        Stream& s = streams_[i];
        if (!s.waiting.active || at - s.waiting.since <= kEndWaitLimit) continue;
        RadioLink* old = linkFor(s.waiting.engine, s.waiting.port, s.ownCall, s.waiting.call);
        // Another stream holds the pair: when two streams wait for the same one, the first is
        // launched and the second has to wait on.
        if (!old || old->stream != 0) continue;
        if (old->state == RadioLink::Draining) {
            log_.line("link " + old->own + " - " + old->remote + ": a new connect waits, ended with " +
                      std::to_string(old->count) + " frames queued");
            old->queued.clear();
            sendDisconnect(*old);
        } else if (at - s.waiting.since > kEndWaitLimit + kEndGrace &&
                   std::find(forget.begin(), forget.end(), old) == forget.end()) {
            log_.line("link " + old->own + " - " + old->remote + ": no answer from the " + belowName(old->engine) + ", forgotten", "forgotten");
            forget.push_back(old);
        }
    }
    // A link must be in the list once, which the search above sees to: two streams can wait for
    // the same pair, and a second removal would read an erased entry.
    for (RadioLink* l : forget) removeLink(l);
    flushPosts(lock);
}

std::optional<Clock::time_point> AgwNode::nextDeadline(std::size_t engine) {
    std::lock_guard<std::mutex> g(m_);
    if (engine >= engines_.size()) return std::nullopt;
    const Clock::time_point at = deadlineLocked(engine);
    // Remembered as the time the engine's thread is going to sleep until; flushPosts wakes it
    // early when a nearer deadline turns up.
    engines_[engine].planned = at;
    if (at == kNoDeadline) return std::nullopt;
    return at;
}

// Mirrors the conditions in tick, and the two have to be changed together. Otherwise the thread
// would sleep past a limit or wake up with nothing to do.
Clock::time_point AgwNode::deadlineLocked(std::size_t engine) const {
    // The times at which tick's checks (each "longer than") first hold, a millisecond past.
    constexpr auto kPast = std::chrono::milliseconds(1);
    Clock::time_point next = kNoDeadline;
    auto within = [&next, kPast](Clock::time_point at) { next = std::min(next, at + kPast); };
    for (const auto& entry : links_) {
        const RadioLink& l = entry.second;
        if (l.engine != engine) continue;
        if (l.state == RadioLink::Draining) {
            within(l.since + kDrainLimit);
            within(l.countAskedAt + kDrainPoll);
        } else if (l.state == RadioLink::Connecting && l.stream != 0) {
            within(l.since + std::chrono::seconds(settings_.connectTimeout));
        } else if ((l.state == RadioLink::Disconnecting || (l.state == RadioLink::Connecting && l.abort)) &&
                   l.stream == 0) {
            within(l.since + kForgetLimit);
        }
    }
    for (std::size_t i = 1; i < streams_.size(); ++i) {
        const WaitingConnect& w = streams_[i].waiting;
        if (!w.active || w.engine != engine) continue;
        const auto old = links_.find(LinkKey(w.engine, w.port, upper(streams_[i].ownCall), upper(w.call)));
        if (old == links_.end() || old->second.stream != 0) continue; // nothing for tick to end
        // While the old link drains, tick's first step is due at kEndWaitLimit. In another state
        // nothing happens until the grace is over as well.
        within(w.since + kEndWaitLimit + (old->second.state == RadioLink::Draining ? Clock::duration(0) : kEndGrace));
    }
    return next;
}

void AgwNode::syncMonitor() {
    const bool wanted = monitorWantedLocked();
    for (std::size_t engine = 0; engine < engines_.size(); ++engine) {
        Engine& e = engines_[engine];
        // rawOn holds what the engine was last told. As the command toggles, one sent too many
        // would turn the monitoring the wrong way. Engines not connected are passed over and
        // caught up by engineUp.
        if (!e.connected || wanted == e.rawOn) continue;
        EngineCommand c;
        c.kind = EngineCommand::Kind::Monitor;
        c.on = wanted;
        send(engine, std::move(c));
        e.rawOn = wanted;
        log_.line(std::string(wanted ? "monitoring on" : "monitoring off") + engineName(engine));
    }
}

void AgwNode::eventIn(std::size_t engine, const EngineEvent& e) {
    std::unique_lock<std::mutex> lock(m_);
    // Whatever the event, it shows that the engine answers; connectTimedOut chooses its text by
    // this. It holds until the next engineUp.
    engines_[engine].heard = true;
    using Kind = EngineEvent::Kind;
    switch (e.kind) {
    case Kind::LinkUp:
        connected(engine, e);
        break;
    case Kind::LinkDown:
        disconnected(engine, e);
        break;
    case Kind::Data:
        dataIn(engine, e);
        break;
    case Kind::Pending:
        countIn(engine, e);
        break;
    case Kind::Heard:
        monitorIn(engine, e);
        break;
    case Kind::Registered:
        log_.line(std::string(e.ok ? "registered " : "registration refused: ") + e.own.text() + " on " +
                  portName(engine, e.port) + engineName(engine));
        break;
    case Kind::Version:
        log_.line("engine version " + std::to_string(e.major) + "." + std::to_string(e.minor) + engineName(engine));
        break;
    case Kind::Other:
        break;
    }
    flushPosts(lock);
}

// The same event has four meanings, told apart by the link's state: an unknown pair is an incoming
// connect, a Connecting link has come up, an Up link was reset by the far station, and one being
// ended is ended at once.
void AgwNode::connected(std::size_t engine, const EngineEvent& e) {
    const std::string own = e.own.text(), remote = e.remote.text();
    const std::string text = linkUpText(remote, e.incoming);
    RadioLink* l = linkFor(engine, e.port, own, remote);
    if (!l) {
        incoming(engine, e);
        return;
    }
    Stream* s = at(l->stream);
    if (l->state == RadioLink::Connecting) {
        log_.line("link up " + own + " - " + remote + (s ? " on stream " + std::to_string(l->stream) : ""));
        // Set before the held data goes out, since pumpQueued sends nothing on a link that is
        // still Connecting.
        l->state = RadioLink::Up;
        l->since = now();
        if (s) {
            // Comes first, so that the host reads of the connect before a note on bytes not sent.
            deliverText(l->stream, text);
            if (!s->held.empty()) sendData(*l, s->held.data(), s->held.size());
            if (s->heldDropped > 0) deliverNotSent(l->stream, s->heldDropped);
            s->held.clear();
            s->heldDropped = 0;
        }
        // The host gave up while the engine was still trying. Now that the link is Up, endLink can
        // take the ordinary way through draining.
        if (l->abort) endLink(*l);
    } else if (l->state == RadioLink::Up) {
        // The far end set the link up again without ending it: what it had is lost, and what
        // the host wrote for the old session is not sent on the new one.
        const std::size_t dropped = l->queued.size();
        l->queued.clear();
        l->paused = false;
        dropOutboxData(*l);
        log_.line("link reset by " + remote + " (" + own + ")" +
                  (dropped > 0 ? ": " + std::to_string(dropped) + " bytes queued for the old session dropped" : ""));
        // A session opened by the far station is known to the host by its state, so it gets 0 and
        // then 1. A session that began at the command level stays connected to the node all along
        // and learns of the reset by text.
        if (s && s->session == Session::Remote) {
            report(l->stream, 0);
            report(l->stream, 1);
        } else if (s) {
            char line[64];
            std::snprintf(line, sizeof line, kTextLinkReset, remote.c_str());
            deliverText(l->stream, line);
            deliverText(l->stream, text);
        }
    } else {
        // being ended: a reset loses what was queued, so end it now
        l->queued.clear();
        sendDisconnect(*l);
    }
}

void AgwNode::incoming(std::size_t engine, const EngineEvent& e) {
    const std::string own = e.own.text(), remote = e.remote.text();
    bool ours = false;
    for (const std::string& c : callsOn(engine, e.port))
        if (sameCallsign(c, own)) ours = true;
    std::int32_t stream = 0;
    for (std::size_t i = 1; ours && i < streams_.size() && stream == 0; ++i) {
        const Stream& s = streams_[i];
        if (s.taken && s.session == Session::None && s.mask != 0 && !s.link && !s.waiting.active)
            stream = static_cast<std::int32_t>(i);
    }
    // Checked before the call is: a refused connect needs a record too, until the engine confirms
    // its end, and has to fall under the same bound.
    if (stream == 0 && unheldLinks(engine) >= static_cast<std::size_t>(settings_.spareLinks)) {
        // No record is kept beyond the bound: ended at once, the engine's answer is not awaited.
        // The bound is each engine's: a flood of connects on one leaves the others' records.
        sendLink(EngineCommand::Kind::Disconnect, engine, e.port, own, remote);
        log_.line("connect from " + remote + " to " + own + " ended at once: " + std::to_string(settings_.spareLinks) +
                      " links held by no stream already" + engineName(engine),
                  "spare links");
        return;
    }
    if (!ours) {
        // The engine accepts a station that once had a link with this client whatever the
        // registrations: not a call of ours any more, so the link is ended.
        log_.line("connect from " + remote + " to " + own + " refused: not a configured callsign", "not ours");
        // The record is kept so that the engine's answer finds a link to remove; without a stream
        // the host does not hear of it.
        sendDisconnect(addLink(engine, e.port, own, remote, RadioLink::Up, 0));
        return;
    }
    RadioLink& link = addLink(engine, e.port, own, remote, RadioLink::Up, stream);
    if (stream != 0) {
        Stream& s = streams_[static_cast<std::size_t>(stream)];
        s.session = Session::Remote;
        s.peerCall = remote;
        s.ownCall = own;
        log_.line("link up " + own + " - " + remote + " on stream " + std::to_string(stream) + " (incoming)");
        report(stream, 1);
        return;
    }
    log_.line("connect from " + remote + " to " + own + ": no free stream, busy", "busy");
    sendData(link, reinterpret_cast<const std::uint8_t*>(kTextBusy), std::strlen(kTextBusy));
    // The link is drained before it is ended, so the busy text gets its chance to go out first.
    endLink(link);
}

void AgwNode::disconnected(std::size_t engine, const EngineEvent& e) {
    const std::string own = e.own.text(), remote = e.remote.text();
    RadioLink* l = linkFor(engine, e.port, own, remote);
    const std::string text = linkDownText(remote, e.reason);
    if (!l) {
        // Answers to ends already forgotten, or events for links never made: counted, not each logged.
        log_.line("link down " + own + " - " + remote + " (no link of ours): " + lineOf(text), "no link");
        return;
    }
    log_.line("link down " + own + " - " + remote + ": " + lineOf(text));
    if (Stream* s = at(l->stream)) {
        const std::int32_t stream = l->stream;
        // An incoming session ends with its link and is told so by state. A session that began at
        // the command level falls back to it and reads the text, and the host can connect again
        // from there.
        if (s->session == Session::Remote) {
            s->session = Session::None;
            report(stream, 0);
        } else {
            deliverText(stream, text);
            const std::size_t notSent = s->held.size() + s->heldDropped;
            // What was held for a link that did not come up has not gone out, so the host is told
            // how many bytes that was.
            if (l->state == RadioLink::Connecting && notSent > 0) deliverNotSent(stream, notSent);
            s->held.clear();
            s->heldDropped = 0;
        }
    }
    // After this l is dead, and another stream's connect waiting for the pair may have gone out
    // already. txCount is woken next, to find the link gone.
    removeLink(l);
    countArrived_.notify_all();
}

void AgwNode::dataIn(std::size_t engine, const EngineEvent& e) {
    const std::string remote = e.remote.text();
    RadioLink* l = linkFor(engine, e.port, e.own.text(), remote);
    // Once the host has disconnected, the link has no stream, and data still arriving for it is
    // dropped.
    if (!l || !l->stream || (l->state != RadioLink::Up && l->state != RadioLink::Draining)) return;
    if (settings_.logData) log_.line("data from " + remote + ": " + escapedBytes(e.data.data(), e.data.size()));
    deliver(l->stream, e.data.data(), e.data.size());
}

void AgwNode::countIn(std::size_t engine, const EngineEvent& e) {
    RadioLink* l = linkFor(engine, e.port, e.own.text(), e.remote.text());
    if (!l) return;
    l->count = static_cast<std::int32_t>(e.count);
    l->countAsked = false;
    // txCount waits for this number to change, not for the count, which may well be the same as
    // before.
    ++l->answers;
    // The count covers what the engine holds, not the bytes still waiting here, so both have to be
    // down to nothing before the link is ended.
    if (l->state == RadioLink::Draining && l->count <= 0 && l->queued.empty()) sendDisconnect(*l);
    countArrived_.notify_all();
}

void AgwNode::monitorIn(std::size_t engine, const EngineEvent& e) {
    // the frame from its destination address on, without FCS
    if (e.data.size() < 15) return;
    const std::size_t frameBytes = e.data.size();
    // Checked here so that getRaw can copy a kept frame behind its header without a further test.
    if (kMonitorFrameAt + frameBytes > kMonitorBuffer) {
        log_.line("monitored frame of " + std::to_string(frameBytes) + " bytes from " + e.remote.text() +
                  " dropped: longer than " + std::to_string(kMonitorBuffer - kMonitorFrameAt));
        return;
    }
    const int nodePort = nodePortOf(engine, e.port);
    if (nodePort < 0) return; // heard on an engine port that serves no node port
    // kept as the port byte followed by the frame (see getRaw)
    std::vector<std::uint8_t> kept;
    kept.reserve(1 + frameBytes);
    // The port byte keeps seven bits: node port 130 would show as 2.
    kept.push_back(static_cast<std::uint8_t>(nodePort & 0x7F));
    kept.insert(kept.end(), e.data.begin(), e.data.end());
    for (std::size_t i = 1; i < streams_.size(); ++i) {
        Stream& s = streams_[i];
        // A stream with 200 frames unfetched gets no new ones and keeps the older; the other
        // streams still get theirs.
        if (!s.taken || !(s.flags & 128) || s.raw.size() >= kMaxMonitorFrames) continue;
        s.raw.push_back(kept);
        posts_.push_back({s.window, static_cast<std::int32_t>(i), kBitMonitor});
    }
}

// ---- the command level ----

void AgwNode::runCommand(std::int32_t stream, const std::string& line) {
    Stream* s = at(stream);
    NodeCommand cmd = parseCommandLine(line);
    switch (cmd.kind) {
    case NodeCommand::Empty:
        break;
    case NodeCommand::LinkedTo:
        // From here on this call, in place of the first configured callsign, is the near end of
        // the stream's connects.
        s->ownCall = cmd.call;
        break; // the host's call on air; never sent
    case NodeCommand::Help:
        deliverText(stream, kTextHelp);
        break;
    case NodeCommand::Unknown:
        deliverText(stream, kTextUnknown);
        break;
    case NodeCommand::Error:
        deliverText(stream, cmd.error);
        break;
    case NodeCommand::Bye:
        // No link and no waiting connect has to be ended here: sendMsg runs commands just for
        // streams that have neither.
        s->session = Session::None;
        report(stream, 0);
        break;
    case NodeCommand::Connect:
        startConnect(stream, cmd.nodePort, cmd.call, cmd.digis);
        break;
    }
}

void AgwNode::startConnect(std::int32_t stream, int nodePort, const std::string& call,
                           const std::vector<std::string>& digis) {
    Stream* s = at(stream);
    std::size_t engine = 0;
    int port = 0;
    // A negative port means that the command named none.
    if (!placeOf(nodePort < 0 ? defaultNodePort() : nodePort, engine, port)) return deliverText(stream, kTextNoPort);
    if (s->ownCall.empty()) return deliverText(stream, kTextNoOwnCall);
    // Asked before a link is made: send would drop the connect, and the host would hear nothing
    // until the timeout.
    if (!engines_[engine].connected) return deliverText(stream, notConnectedText(engine));
    if (RadioLink* old = linkFor(engine, port, s->ownCall, call)) {
        if (old->stream != 0) return deliverText(stream, kTextLinkInUse); // another stream's
        // A link of an earlier session with this station is still ending: the engine would
        // refuse the pair until it has, so the connect goes out once it has ended.
        log_.line("stream " + std::to_string(stream) + ": connect " + s->ownCall + " - " + call +
                  " waits for the previous link to end");
        // No link is made yet, since addLink would overwrite the one still ending under the same
        // key. Meanwhile sendMsg holds what the host writes; removeLink launches the connect, and
        // tick hurries the old link along if it takes too long.
        s->waiting.active = true;
        s->waiting.engine = engine;
        s->waiting.port = port;
        s->waiting.call = call;
        s->waiting.digis = digis;
        s->waiting.since = now();
        return;
    }
    launchConnect(stream, engine, port, call, digis);
}

void AgwNode::launchConnect(std::int32_t stream, std::size_t engine, int port, const std::string& call,
                            const std::vector<std::string>& digis) {
    Stream* s = at(stream);
    s->waiting = WaitingConnect();
    // The link must stand in links_ before the engine can answer, or connected() would take the
    // answer for an incoming connect.
    RadioLink& l = addLink(engine, port, s->ownCall, call, RadioLink::Connecting, stream);
    log_.line("stream " + std::to_string(stream) + ": connect " + s->ownCall + " - " + call +
              (digis.empty() ? "" : " via " + std::to_string(digis.size())) + " on " + portName(engine, port) +
              engineName(engine));
    sendConnect(l, digis);
}

// Called when a pair has become free. Streams are looked through by number: the first one waiting
// for the pair gets it, and the others go on waiting.
void AgwNode::launchWaiting(const LinkKey& key) {
    for (std::size_t i = 1; i < streams_.size(); ++i) {
        Stream& s = streams_[i];
        if (!s.waiting.active || s.link) continue;
        if (LinkKey(s.waiting.engine, s.waiting.port, upper(s.ownCall), upper(s.waiting.call)) != key) continue;
        if (!engines_[s.waiting.engine].connected) {
            const std::size_t engine = s.waiting.engine;
            s.waiting = WaitingConnect();
            deliverText(static_cast<std::int32_t>(i), notConnectedText(engine));
            continue;
        }
        // A copy, because launchConnect clears s.waiting while its parameters still refer to the
        // call and the digipeaters.
        const WaitingConnect w = s.waiting;
        launchConnect(static_cast<std::int32_t>(i), w.engine, w.port, w.call, w.digis);
        return; // the pair is taken again
    }
}

void AgwNode::connectTimedOut(RadioLink& link) {
    // The engine has not answered in the time its own connect takes to fail: the host gets
    // its outcome now; the attempt is ended whenever the engine answers it, or forgotten.
    const std::int32_t stream = link.stream;
    Stream* s = at(stream);
    log_.line("stream " + std::to_string(stream) + ": connect " + link.own + " - " + link.remote +
              " unanswered after " + std::to_string(settings_.connectTimeout) + " s" +
              (engines_[link.engine].heard ? "" : ", the engine is silent" + engineName(link.engine)));
    // Two causes are told apart: an engine that has sent something since it came up but not this
    // answer, and one that has been silent on the whole connection.
    deliverText(stream, engines_[link.engine].heard ? kTextConnectTimeout : kTextEngineSilent);
    const std::size_t notSent = s->held.size() + s->heldDropped;
    if (notSent > 0) deliverNotSent(stream, notSent);
    s->held.clear();
    s->heldDropped = 0;
    // The stream falls back to the command level. The link lives on without it, so that a late
    // success is ended by connected(), and a new connect to the same station waits until this one
    // is out of the way.
    s->link = nullptr;
    link.stream = 0;
    link.abort = true;
    link.since = now();
}

// The last step of the functions that change state: it releases the caller's lock, so nothing
// shared may be touched after it. The hooks run without the mutex, and one that leads back into
// the node does not block on it.
void AgwNode::flushPosts(std::unique_lock<std::mutex>& lock) {
    std::vector<Post> posts;
    posts.swap(posts_);
    // The engines with frames to take, and those whose next deadline came nearer than the one
    // their thread waits for.
    std::vector<std::size_t> waiting;
    for (std::size_t e = 0; e < engines_.size(); ++e) {
        const Clock::time_point due = deadlineLocked(e);
        const bool sooner = due < engines_[e].planned;
        // Noted at once, so that the same deadline does not wake the thread again at the next
        // call.
        if (sooner) engines_[e].planned = due;
        if (!engines_[e].outbox.empty() || sooner) waiting.push_back(e);
    }
    lock.unlock();
    if (hooks_.post)
        for (const Post& p : posts)
            if (p.window) hooks_.post(p.window, p.stream, p.bits);
    if (hooks_.wake)
        for (std::size_t e : waiting) hooks_.wake(e);
}

} // namespace agw
