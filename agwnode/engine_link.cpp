#include "agwnode/engine_link.h"

#include "agwnode/agw_engine_codec.h"

#include <algorithm>
#include <chrono>

namespace agw {

namespace {
constexpr auto kSilentLimit = std::chrono::seconds(5); // the engine answers the first frame after ~1 s
constexpr std::size_t kSendAhead = 16 * 1024;          // bytes taken from the outbox before the socket has them
// An AGW frame begins with its port number (0 to 255, in practice below 16); a KISS stream
// begins every frame with FEND.
constexpr std::uint8_t kKissFrameEnd = 0xC0;

} // namespace

EngineLink::EngineLink(EngineSide node, const NodeSettings& settings, NodeLog& log) : EngineConnection(node, log) {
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

EngineLink::Endpoint EngineLink::endpoint() const {
    std::lock_guard<std::mutex> g(endpointMutex_);
    return endpoint_;
}

std::string EngineLink::endpointText() const {
    const Endpoint e = endpoint();
    return e.host + ":" + std::to_string(e.port);
}

// The thread must end here, while this class's run(), finalFlush() and members still exist; in the
// base destructor they are gone. After an earlier stop() the call returns at once.
EngineLink::~EngineLink() { stop(false); }

void EngineLink::open() {
    endpointChanged_ = false; // this attempt goes to the address as it is now
    const Endpoint where = endpoint();
    std::string why;
    socket_ = startConnect(where.host, where.port, why);
    if (socket_ == plat::kNoSocket) {
        openFailed(why);
        return;
    }
    connecting(); // completion is seen as writable
}

void EngineLink::onOpened() {
    heard_ = false;
    anyByte_ = false;
    warnedSilent_ = false;
    connectedAt_ = Clock::now();
    log_.headLine("engine", "engine connected: " + endpointText());
}

bool EngineLink::addressChanged() {
    if (!endpointChanged_.exchange(false)) return false;
    log_.line("engine address changed: connecting to " + endpointText());
    return true;
}

std::string EngineLink::openFailedLine(const std::string& why) const {
    return "engine " + endpointText() + " not reachable (" + why + ")";
}

void EngineLink::closeTransport() {
    if (socket_ != plat::kNoSocket) plat::closeSocket(socket_);
    socket_ = plat::kNoSocket;
    reader_.reset();
    sending_.clear();
}

void EngineLink::exchange(Clock::time_point) {
    // Taken only as the socket takes it: an engine that stops reading leaves the commands in the
    // node, whose outbox is bounded. Each becomes its AGW frame here, and only here.
    if (sending_.size() >= kSendAhead) return;
    std::vector<EngineCommand> commands;
    node_.takeOutbox(commands);
    for (const EngineCommand& c : commands) {
        const Frame f = frameOf(c);
        if (!encodeFrame(f, sending_))
            log_.line(std::string("frame ") + f.kind + " of " + std::to_string(f.data.size()) +
                      " bytes not sent: above the engine's limit");
    }
}

void EngineLink::timers(Clock::time_point now) {
    if (!heard_ && !warnedSilent_ && now - connectedAt_ > kSilentLimit) {
        warnedSilent_ = true;
        log_.line("no answer from the engine yet: all its client slots may be taken, or the port is not an AGW "
                  "engine's (a KISS TNC answers nothing: [engine] kind = kiss-tcp for it)");
    }
}

std::int64_t EngineLink::nextDeadline() {
    if (heard_ || warnedSilent_) return -1;
    const auto at = connectedAt_ + kSilentLimit;
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() + 1;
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

bool EngineLink::writeSome() {
    if (sending_.empty()) return true;
    std::string why;
    const int n = send(socket_, sending_, why);
    if (n < 0) {
        connectionLost(why);
        return false;
    }
    sending_.erase(sending_.begin(), sending_.begin() + n);
    return true;
}

} // namespace agw
