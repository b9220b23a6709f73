#include "agwnode/engine_connection.h"

#include <algorithm>

#include "agwnode/axudp_link.h"
#include "agwnode/engine_link.h"
#include "agwnode/kiss_link.h"
#include "agwnode/node_exchange.h"

namespace agw {

namespace {
using std::chrono::milliseconds;
constexpr int kStopWaitMs = 2000;
constexpr auto kConnectLimit = std::chrono::seconds(3);
constexpr auto kIdleClose = std::chrono::seconds(1); // no stream left: the transport is not held
constexpr int kFlushMs = 300;
constexpr std::int64_t kLongestWaitMs = 3600 * 1000;

// Rounded up: a wait of that long ends at or after the time.
std::int64_t msUntil(Clock::time_point at, Clock::time_point now) {
    return std::chrono::ceil<milliseconds>(at - now).count();
}

// A Windows Sockets error number with its words: "error 10061 (connection refused)".
std::string socketError(int error) {
    std::string words = plat::socketErrorText(error);
    if (words == "Unknown") return "error " + std::to_string(error);
    if (words[0] >= 'A' && words[0] <= 'Z') words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return "error " + std::to_string(error) + " (" + words + ")";
}
} // namespace

std::unique_ptr<EngineConnection> makeEngineConnection(EngineSide node, const NodeSettings& settings, NodeLog& log) {
    switch (settings.engineKind) {
    case EngineKind::Agw: return std::make_unique<EngineLink>(node, settings, log);
    case EngineKind::KissTcp:
    case EngineKind::KissSerial: return std::make_unique<KissLink>(node, settings, log);
    case EngineKind::Axudp: return std::make_unique<AxudpLink>(node, settings, log);
    default: return nullptr; // a kind that names none: nothing to reach
    }
}

std::chrono::milliseconds EngineConnection::retryPause(int failures) {
    if (failures <= 4) return std::chrono::milliseconds(500);
    // Failure 5 gives 1 s, 6 gives 2 s, 7 gives 4 s and 8 gives 8 s; at 9 the doubling reaches 16
    // s and the cap makes it 10 s. The test on ms ends the loop there, so a large count cannot
    // overflow.
    long ms = 1000;
    for (int i = 5; i < failures && ms < 10000; ++i) ms *= 2;
    return std::chrono::milliseconds(std::min(ms, 10000L));
}

plat::Socket EngineConnection::startConnect(const std::string& host, std::uint16_t port, std::string& why) {
    std::uint32_t address = plat::parseDottedAddress(host.c_str());
    if (address == 0xFFFFFFFFu && !plat::lookupHostAddress(host.c_str(), &address)) {
        why = "unknown host name";
        return plat::kNoSocket;
    }
    plat::Socket s = plat::tcpSocket();
    if (s == plat::kNoSocket) {
        why = "no socket: " + socketError(plat::lastSocketError());
        return plat::kNoSocket;
    }
    if (!plat::setBlocking(s, false)) {
        plat::closeSocket(s);
        why = "the socket cannot be made non-blocking"; // a blocking connect would hold the thread
        return plat::kNoSocket;
    }
    plat::setNoDelay(s);
    const int rc = plat::connectStart(s, address, port);
    if (rc != 0 && rc != plat::kErrWouldBlock) {
        plat::closeSocket(s);
        why = socketError(rc);
        return plat::kNoSocket;
    }
    return s;
}

int EngineConnection::receive(plat::Socket s, std::uint8_t* buffer, int capacity, const char* peer, std::string& why) {
    const int n = plat::recvBytes(s, buffer, capacity);
    if (n > 0) return n;
    if (n == 0) {
        why = std::string("closed by ") + peer;
        return -1;
    }
    const int error = plat::lastSocketError();
    if (error == plat::kErrWouldBlock) return 0;
    why = socketError(error);
    return -1;
}

int EngineConnection::send(plat::Socket s, const std::vector<std::uint8_t>& bytes, std::string& why) {
    const int n = plat::sendBytes(s, bytes.data(), static_cast<int>(bytes.size()));
    if (n >= 0) return n;
    const int error = plat::lastSocketError();
    if (error == plat::kErrWouldBlock) return 0;
    why = socketError(error);
    return -1;
}

void EngineConnection::run() {
    nextAttempt_ = Clock::now();
    while (!stopping()) {
        const Clock::time_point now = Clock::now();
        const bool wanted = node_.wantsEngine();
        if (transport_ == Transport::Closed) {
            if (wanted && now >= nextAttempt_ && mayOpen()) {
                open();
                continue;
            }
            rest(now, wanted);
            node_.tick(Clock::now());
            continue;
        }
        pass(now, wanted);
    }
}

void EngineConnection::rest(Clock::time_point now, bool wanted) {
    // While closed: the next attempt, a wake (the node's frames, a stream taken, a setting, the
    // stop) or the node's timers.
    const int ms = waitLimit(now, wanted, -1);
    plat::WaitEntry e{plat::wakerSocket(waker_), plat::kWaitRead, 0};
    plat::waitSockets(&e, 1, ms);
    Ready r;
    if (e.ready) {
        plat::wakerDrain(waker_);
        r.woken = true;
    }
    countPass(ms, r);
}

void EngineConnection::pass(Clock::time_point now, bool wanted) {
    if (addressChanged()) {
        connectionLost("");
        nextAttempt_ = Clock::now();
        return;
    }
    if (transport_ == Transport::Open) {
        if (idleCloseDue(wanted, now)) {
            log_.line(idleCloseLine());
            linksGone();
            node_.engineDown("");
            shut();
            return;
        }
        exchange(now);
    }
    // Wait for the transport, the node, or the next deadline: the kind's, the connect's limit,
    // the idle close, the node's timers.
    const int ms = waitLimit(now, wanted, transport_ == Transport::Open ? nextDeadline() : -1);
    const Ready r = waitTransport(ms);
    countPass(ms, r);
    if (transport_ == Transport::Connecting) {
        if (r.failed)
            openFailed("refused");
        else if (r.writable)
            opened();
        else if (Clock::now() - connectStarted_ > kConnectLimit)
            openFailed("no answer");
        return;
    }
    if (r.readable && !readSome()) return;
    if (!writeSome()) return;
    const Clock::time_point after = Clock::now();
    timers(after);
    exchange(after);
    if (!writeSome()) return;
    afterPass(after);
    node_.tick(after);
}

EngineConnection::Ready EngineConnection::waitTransport(int ms) {
    plat::WaitEntry e[2] = {{plat::wakerSocket(waker_), plat::kWaitRead, 0}, {transportSocket(), 0, 0}};
    std::size_t count = 1;
    if (e[1].socket != plat::kNoSocket) {
        count = 2;
        if (transport_ == Transport::Connecting)
            e[1].want = plat::kWaitWrite | plat::kWaitExcept;
        else
            e[1].want = static_cast<std::uint8_t>(plat::kWaitRead | (hasOutput() ? plat::kWaitWrite : 0));
    }
    plat::waitSockets(e, count, ms);
    Ready r;
    if (e[0].ready) {
        plat::wakerDrain(waker_);
        r.woken = true;
    }
    r.readable = (e[1].ready & plat::kWaitRead) != 0;
    r.writable = (e[1].ready & plat::kWaitWrite) != 0;
    r.failed = (e[1].ready & plat::kWaitExcept) != 0;
    return r;
}

int EngineConnection::waitLimit(Clock::time_point now, bool wanted, std::int64_t deadline) {
    std::int64_t limit = -1;
    auto within = [&limit](std::int64_t ms) {
        ms = std::max<std::int64_t>(ms, 0);
        if (limit < 0 || ms < limit) limit = ms;
    };
    // The node's timers of this engine's links; whatever else the node changes for the engine
    // (its frames, a stream taken or released, a backlog fetched) comes with a wake.
    if (const auto due = node_.nextDeadline()) within(msUntil(*due, now));
    if (deadline >= 0) within(deadline - millisOf(now));
    switch (transport_) {
    case Transport::Closed:
        if (wanted && mayOpen()) within(msUntil(nextAttempt_, now));
        break;
    case Transport::Connecting:
        within(msUntil(connectStarted_ + kConnectLimit, now) + 1); // "no answer" once past it
        break;
    case Transport::Open:
        if (idle_) within(msUntil(idleSince_ + kIdleClose, now) + 1);
        break;
    }
    lastWaitMs_ = static_cast<int>(std::min(limit, kLongestWaitMs));
    return lastWaitMs_;
}

bool EngineConnection::idleCloseDue(bool wanted, Clock::time_point now) {
    if (wanted) {
        idle_ = false;
        return false;
    }
    if (!idle_) {
        idle_ = true;
        idleSince_ = now;
        return false;
    }
    return now - idleSince_ > kIdleClose;
}

void EngineConnection::countPass(int waitMs, const Ready& r) {
    passes_.fetch_add(1, std::memory_order_relaxed);
    if (r.woken) woken_.fetch_add(1, std::memory_order_relaxed);
    if (!(r.woken || r.readable || r.writable || r.failed) && waitMs > 0)
        idleMs_.fetch_add(waitMs, std::memory_order_relaxed);
}

void EngineConnection::connecting() {
    transport_ = Transport::Connecting;
    connectStarted_ = Clock::now();
}

void EngineConnection::opened() {
    transport_ = Transport::Open;
    failures_ = 0;
    idle_ = false;
    onOpened();
    node_.engineUp();
}

void EngineConnection::openFailed(const std::string& why) {
    shut();
    ++failures_;
    const milliseconds pause = retryPause(failures_);
    nextAttempt_ = Clock::now() + pause;
    // Every attempt until the pause is at its longest, then one line a minute.
    if (pause.count() < 10000 || failures_ % 6 == 0)
        log_.line(openFailedLine(why) + ", next try in " + std::to_string(pause.count() / 1000.0).substr(0, 4) + " s");
}

void EngineConnection::connectionLost(const std::string& why) {
    shut();
    linksGone();
    node_.engineDown(why);
    failures_ = 1;
    nextAttempt_ = Clock::now() + retryPause(1);
}

void EngineConnection::shut() {
    closeTransport();
    transport_ = Transport::Closed;
}

void EngineConnection::finalFlush() {
    if (transport_ == Transport::Open) {
        // The node ends every link (a disconnect for each); an engine of our own sends DISC for them.
        node_.endAllLinks();
        exchange(Clock::now());
        const Clock::time_point until = Clock::now() + milliseconds(kFlushMs);
        while (transport_ == Transport::Open && hasOutput() && Clock::now() < until) {
            const plat::Socket s = transportSocket();
            if (s != plat::kNoSocket) {
                plat::WaitEntry e{s, plat::kWaitWrite, 0};
                if (plat::waitSockets(&e, 1, 50) <= 0) continue;
            }
            if (!writeSome()) return;
        }
    }
    shut();
}

EngineConnection::~EngineConnection() {
    if (waker_) plat::wakerDestroy(waker_);
    if (started_) plat::signalDestroy(started_);
    if (left_) plat::signalDestroy(left_);
    if (socketsStarted_) plat::socketCleanup();
}

bool EngineConnection::start() {
    if (thread_) return true;
    if (stopping_) return false;
    if (!socketsStarted_) {
        std::uint16_t version = 0;
        if (plat::socketStartup(&version) != 0) {
            log_.line("the socket library does not start");
            return false;
        }
        socketsStarted_ = true;
    }
    if (!waker_) waker_ = plat::wakerCreate();
    if (!started_) started_ = plat::signalCreate();
    if (!left_) left_ = plat::signalCreate();
    if (!waker_ || !started_ || !left_) return false;
    thread_ = plat::startThread(&EngineConnection::entry, this, nullptr);
    if (!thread_) {
        log_.line("the engine thread does not start");
        return false;
    }
    // A new thread passes the loader's thread notification first; an unload that came before
    // it got there would wait for it in vain.
    plat::signalWaitServingMessages(started_);
    return true;
}

void EngineConnection::wake() {
    if (waker_) plat::wakerSignal(waker_);
}

void EngineConnection::requestStop(bool underLoaderLock) {
    if (!thread_) return;
    parkOnExit_ = underLoaderLock;
    stopping_ = true;
    plat::wakerSignal(waker_);
}

void EngineConnection::stop(bool underLoaderLock) {
    if (!thread_) return;
    requestStop(underLoaderLock);
    const bool left = plat::signalWaitServingMessagesFor(left_, kStopWaitMs);
    if (!left) log_.line("the engine thread did not end in time");
    if (underLoaderLock)
        plat::endParkedThread(thread_);
    else
        plat::joinThreadServingMessages(thread_);
    thread_ = nullptr;
    if (left) finalFlush();
}

std::uint32_t EngineConnection::entry(void* self) {
    EngineConnection* link = static_cast<EngineConnection*>(self);
    plat::signalRaise(link->started_);
    link->run();
    // Nothing of the link is touched after the signal.
    if (link->parkOnExit_) plat::raiseAndPark(link->left_);
    plat::signalRaise(link->left_);
    return 0;
}

} // namespace agw
