#include "agwnode/engine_link.h"

#include "agwnode/agw_engine_codec.h"

#include <algorithm>
#include <chrono>

namespace agw {

namespace {
using std::chrono::milliseconds;
constexpr int kPassMs = 100; // longest wait of one pass
constexpr auto kConnectLimit = std::chrono::seconds(3);
constexpr auto kSilentLimit = std::chrono::seconds(5); // the engine answers the first frame after ~1 s
constexpr auto kIdleClose = std::chrono::seconds(1);   // no stream left: the engine's slot is given back
constexpr int kFlushMs = 300;
constexpr std::size_t kSendAhead = 16 * 1024; // bytes taken from the outbox before the socket has them
// An AGW frame begins with its port number (0 to 255, in practice below 16); a KISS stream
// begins every frame with FEND.
constexpr std::uint8_t kKissFrameEnd = 0xC0;

} // namespace

EngineLink::EngineLink(EngineSide node, const NodeSettings& settings, NodeLog& log) : EngineConnection(log), node_(node) {
    endpoint_.host = settings.engineHost;
    endpoint_.port = settings.enginePort;
}

void EngineLink::setEndpoint(const std::string& host, std::uint16_t port) {
    std::lock_guard<std::mutex> g(endpointMutex_);
    if (endpoint_.host == host && endpoint_.port == port) return;
    endpoint_.host = host;
    endpoint_.port = port;
    endpointChanged_ = true;
    wrongProtocol_ = false;
    wake();
}

EngineLink::Endpoint EngineLink::endpoint() {
    std::lock_guard<std::mutex> g(endpointMutex_);
    return endpoint_;
}

std::string EngineLink::endpointText() {
    const Endpoint e = endpoint();
    return e.host + ":" + std::to_string(e.port);
}

EngineLink::~EngineLink() { stop(false); }

void EngineLink::run() {
    nextAttempt_ = Clock::now();
    while (!stopping()) {
        const Clock::time_point now = Clock::now();
        const bool wanted = node_.wantsEngine();
        if (socket_ == plat::kNoSocket) {
            if (wanted && now >= nextAttempt_ && !wrongProtocol_) {
                beginConnect();
                continue;
            }
            plat::WaitEntry e{plat::wakerSocket(waker_), plat::kWaitRead, 0};
            plat::waitSockets(&e, 1, kPassMs);
            plat::wakerDrain(waker_);
            node_.tick(Clock::now());
            continue;
        }
        if (endpointChanged_.exchange(false)) {
            log_.line("engine address changed: connecting to " + endpointText());
            connectionLost("");
            nextAttempt_ = Clock::now();
            continue;
        }
        if (!connecting_) {
            if (wanted) {
                idle_ = false;
            } else if (!idle_) {
                idle_ = true;
                idleSince_ = now;
            } else if (now - idleSince_ > kIdleClose) {
                log_.line("engine connection closed: no stream left");
                node_.engineDown("");
                closeSocket();
                continue;
            }
            // Taken only as the socket takes it: an engine that stops reading leaves the frames
            // in the node, whose outbox is bounded.
            if (sending_.size() < kSendAhead) takeCommands();
        }
        plat::WaitEntry e[2] = {{plat::wakerSocket(waker_), plat::kWaitRead, 0}, {socket_, 0, 0}};
        if (connecting_)
            e[1].want = plat::kWaitWrite | plat::kWaitExcept;
        else
            e[1].want = static_cast<std::uint8_t>(plat::kWaitRead | (sending_.empty() ? 0 : plat::kWaitWrite));
        const int ready = plat::waitSockets(e, 2, kPassMs);
        if (e[0].ready) plat::wakerDrain(waker_);
        if (connecting_) {
            if (ready > 0 && (e[1].ready & plat::kWaitExcept)) {
                connectFailed("refused");
            } else if (ready > 0 && (e[1].ready & plat::kWaitWrite)) {
                connecting_ = false;
                failures_ = 0;
                heard_ = false;
                anyByte_ = false;
                warnedSilent_ = false;
                idle_ = false;
                connectedAt_ = Clock::now();
                log_.headLine("engine", "engine connected: " + endpointText());
                node_.engineUp();
            } else if (Clock::now() - connectStarted_ > kConnectLimit) {
                connectFailed("no answer");
            }
            continue;
        }
        if ((e[1].ready & plat::kWaitRead) && !readSome()) continue;
        if (!sending_.empty() && !writeSome()) continue;
        if (!heard_ && !warnedSilent_ && Clock::now() - connectedAt_ > kSilentLimit) {
            warnedSilent_ = true;
            log_.line("no answer from the engine yet: all its client slots may be taken, or the port is not an AGW "
                      "engine's (a KISS TNC answers nothing: [engine] kind = kiss-tcp for it)");
        }
        node_.tick(Clock::now());
    }
}

void EngineLink::beginConnect() {
    endpointChanged_ = false; // this attempt goes to the address as it is now
    const Endpoint where = endpoint();
    std::string why;
    socket_ = startConnect(where.host, where.port, why);
    if (socket_ == plat::kNoSocket) {
        connectFailed(why);
        return;
    }
    connectStarted_ = Clock::now();
    connecting_ = true; // completion is seen as writable
}

void EngineLink::connectFailed(const std::string& why) {
    closeSocket();
    ++failures_;
    const milliseconds pause = retryPause(failures_);
    nextAttempt_ = Clock::now() + pause;
    // Every attempt until the pause is at its longest, then one line a minute.
    if (pause.count() < 10000 || failures_ % 6 == 0)
        log_.line("engine " + endpointText() + " not reachable (" + why + "), next try in " +
                  std::to_string(pause.count() / 1000.0).substr(0, 4) + " s");
}

void EngineLink::connectionLost(const std::string& why) {
    closeSocket();
    node_.engineDown(why);
    failures_ = 1;
    nextAttempt_ = Clock::now() + retryPause(1);
}

void EngineLink::closeSocket() {
    if (socket_ != plat::kNoSocket) plat::closeSocket(socket_);
    socket_ = plat::kNoSocket;
    connecting_ = false;
    reader_.reset();
    sending_.clear();
}

bool EngineLink::readSome() {
    std::uint8_t buffer[4096];
    std::string why;
    const int n = receive(socket_, buffer, sizeof buffer, "the engine", why);
    if (n <= 0) {
        if (n < 0) connectionLost(why);
        return n == 0;
    }
    if (!anyByte_ && buffer[0] == kKissFrameEnd) {
        // A KISS TNC's port sends the frames it hears, none of which reads as AGW. Calling it
        // again would only repeat this: no more tries until the address changes or the library
        // is loaded again with the right kind.
        log_.line("engine " + endpointText() + " speaks KISS, not AGW: for a KISS TNC set [engine] kind = "
                  "kiss-tcp and load the library again; no more tries until then");
        wrongProtocol_ = true;
        connectionLost("");
        return false;
    }
    anyByte_ = true;
    std::vector<Frame> frames;
    if (!reader_.feed(buffer, static_cast<std::size_t>(n), frames)) {
        connectionLost("the engine sent a frame that cannot be read");
        return false;
    }
    if (!frames.empty()) heard_ = true;
    for (const Frame& f : frames) node_.eventIn(eventOf(f));
    return true;
}

void EngineLink::takeCommands() {
    std::vector<EngineCommand> commands;
    node_.takeOutbox(commands);
    for (const EngineCommand& c : commands) {
        const Frame f = frameOf(c);
        if (!encodeFrame(f, sending_))
            log_.line(std::string("frame ") + f.kind + " of " + std::to_string(f.data.size()) +
                      " bytes not sent: above the engine's limit");
    }
}

bool EngineLink::writeSome() {
    std::string why;
    const int n = send(socket_, sending_, why);
    if (n < 0) {
        connectionLost(why);
        return false;
    }
    sending_.erase(sending_.begin(), sending_.begin() + n);
    return true;
}

void EngineLink::finalFlush() {
    if (socket_ == plat::kNoSocket) return;
    if (!connecting_) {
        node_.endAllLinks();
        takeCommands();
        const Clock::time_point until = Clock::now() + milliseconds(kFlushMs);
        while (!sending_.empty() && Clock::now() < until) {
            plat::WaitEntry e{socket_, plat::kWaitWrite, 0};
            if (plat::waitSockets(&e, 1, 50) > 0 && !writeSome()) return;
        }
    }
    closeSocket();
}

} // namespace agw
