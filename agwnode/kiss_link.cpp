#include "agwnode/kiss_link.h"

#include "kiss/kiss_encode.h"

#include <algorithm>
#include <chrono>

namespace agw {

namespace {
using std::chrono::milliseconds;
constexpr int kPassMs = 100;      // longest wait of one pass
constexpr int kSerialPassMs = 20; // a serial read waits at most this long for the first byte
constexpr auto kConnectLimit = std::chrono::seconds(3);
constexpr int kFlushMs = 300;
constexpr std::size_t kSendAhead = 16 * 1024;            // bytes for the TNC before the outbox is taken again
constexpr auto kDropLogEvery = std::chrono::seconds(60); // frames dropped: a line at most this often

// A serial port's error number with the system's words for it: "error 2 (file not found)".
std::string errorText(int error) {
    const std::string words = plat::serialErrorText(error);
    return "error " + std::to_string(error) + (words.empty() ? "" : " (" + words + ")");
}
} // namespace

KissLink::KissLink(EngineSide node, const NodeSettings& settings, NodeLog& log)
    : EngineConnection(log), node_(node), settings_(settings),
      engine_(settings.link, nodeHooks(node, log)), exchange_(node, engine_) {}

KissLink::~KissLink() { stop(false); }

std::string KissLink::where() const {
    if (settings_.engineKind == EngineKind::KissSerial)
        return "KISS TNC on " + settings_.serialDevice + " at " + std::to_string(settings_.serialBaud) + " baud";
    return "KISS TNC " + settings_.engineHost + ":" + std::to_string(settings_.enginePort);
}

void KissLink::run() {
    nextAttempt_ = Clock::now();
    while (!stopping()) {
        const Clock::time_point now = Clock::now();
        const bool wanted = node_.wantsEngine();
        if (!up_ && !connecting_) {
            if (wanted && now >= nextAttempt_) {
                beginOpen();
                continue;
            }
            restUntilWoken(kPassMs);
            node_.tick(Clock::now());
            continue;
        }
        if (up_) {
            if (idle_.due(wanted, now)) {
                log_.line(where() + " closed: no stream left");
                engine_.tncDown();
                node_.engineDown("");
                closeTransport();
                continue;
            }
            exchange(millisOf(now));
        }
        // Wait for the TNC, the node, or the link layer's next timer.
        const int waitMs = passWaitMs(engine_.nextDeadline(), millisOf(now), serial_ ? kSerialPassMs : kPassMs);
        if (serial_) {
            // A serial port cannot join the socket wait: it is read with a short time-out and
            // the waker is looked at between reads.
            plat::WaitEntry e{plat::wakerSocket(waker_), plat::kWaitRead, 0};
            if (plat::waitSockets(&e, 1, 0) > 0) plat::wakerDrain(waker_);
            if (!readSerial(waitMs)) continue;
        } else {
            plat::WaitEntry e[2] = {{plat::wakerSocket(waker_), plat::kWaitRead, 0}, {socket_, 0, 0}};
            if (connecting_)
                e[1].want = plat::kWaitWrite | plat::kWaitExcept;
            else
                e[1].want = static_cast<std::uint8_t>(plat::kWaitRead | (sending_.empty() ? 0 : plat::kWaitWrite));
            const int ready = plat::waitSockets(e, 2, waitMs);
            if (e[0].ready) plat::wakerDrain(waker_);
            if (connecting_) {
                if (ready > 0 && (e[1].ready & plat::kWaitExcept))
                    openFailed("refused");
                else if (ready > 0 && (e[1].ready & plat::kWaitWrite))
                    opened();
                else if (Clock::now() - connectStarted_ > kConnectLimit)
                    openFailed("no answer");
                continue;
            }
            if ((e[1].ready & plat::kWaitRead) && !readSome()) continue;
        }
        if (!sending_.empty() && !writeSome()) continue;
        const Clock::time_point after = Clock::now();
        engine_.tick(millisOf(after));
        exchange(millisOf(after));
        if (!sending_.empty() && !writeSome()) continue;
        node_.tick(after);
    }
}

void KissLink::beginOpen() {
    if (settings_.engineKind == EngineKind::KissSerial) {
        if (settings_.serialDevice.empty()) {
            openFailed("no [engine] device set");
            return;
        }
        plat::SerialOptions options;
        options.baud = settings_.serialBaud;
        options.rtsCts = settings_.serialFlowControl;
        int error = 0;
        serial_ = plat::serialOpen(settings_.serialDevice.c_str(), options, &error);
        if (!serial_) {
            openFailed(errorText(error));
            return;
        }
        opened();
        return;
    }
    std::string why;
    socket_ = startConnect(settings_.engineHost, settings_.enginePort, why);
    if (socket_ == plat::kNoSocket) {
        openFailed(why);
        return;
    }
    connectStarted_ = Clock::now();
    connecting_ = true;
}

void KissLink::opened() {
    connecting_ = false;
    up_ = true;
    heardAny_ = false;
    failures_ = 0;
    idle_.reset();
    log_.headLine("engine", where() + " connected");
    sendParameters();
    node_.engineUp();
}

void KissLink::sendParameters() {
    const KissParameters& p = settings_.kiss;
    std::vector<int> ports;
    for (const auto& m : settings_.ports)
        if (std::find(ports.begin(), ports.end(), m.second) == ports.end()) ports.push_back(m.second);
    if (ports.empty()) ports.push_back(0);
    for (int port : ports) {
        auto on = [&](kiss::Command command, int value) {
            if (value >= 0)
                kiss::encodeParameter(static_cast<std::uint8_t>(port), command, static_cast<std::uint8_t>(value),
                                      sending_);
        };
        auto tens = [](int ms) { return ms < 0 ? -1 : static_cast<int>(kiss::tensOfMilliseconds(ms)); };
        on(kiss::Command::TxDelay, tens(p.txDelay));
        on(kiss::Command::Persistence, p.persistence);
        on(kiss::Command::SlotTime, tens(p.slotTime));
        on(kiss::Command::TxTail, tens(p.txTail));
        on(kiss::Command::FullDuplex, p.fullDuplex);
    }
}

void KissLink::openFailed(const std::string& why) {
    closeTransport();
    ++failures_;
    const milliseconds pause = retryPause(failures_);
    nextAttempt_ = Clock::now() + pause;
    if (pause.count() < 10000 || failures_ % 6 == 0)
        log_.line(where() + " not reachable (" + why + "), next try in " +
                  std::to_string(pause.count() / 1000.0).substr(0, 4) + " s");
}

void KissLink::connectionLost(const std::string& why) {
    closeTransport();
    engine_.tncDown();
    node_.engineDown(why);
    failures_ = 1;
    nextAttempt_ = Clock::now() + retryPause(1);
}

void KissLink::closeTransport() {
    logDrops(true);
    if (socket_ != plat::kNoSocket) plat::closeSocket(socket_);
    socket_ = plat::kNoSocket;
    if (serial_) plat::serialClose(serial_);
    serial_ = nullptr;
    connecting_ = false;
    up_ = false;
    decoder_.reset();
    sending_.clear();
}

void KissLink::exchange(ax25link::Millis now) {
    // The outbox is read only as the TNC takes the bytes: one that stops reading leaves the
    // frames in the node, whose outbox is bounded.
    std::vector<ax25link::Transmission> out;
    exchange_.pass(now, sending_.size() < kSendAhead, out);
    for (const auto& t : out)
        kiss::encodeData(static_cast<std::uint8_t>(t.port), t.frame.data(), t.frame.size(), sending_);
}

bool KissLink::readSome() {
    std::uint8_t buffer[4096];
    std::string why;
    const int n = receive(socket_, buffer, sizeof buffer, "the TNC", why);
    if (n <= 0) {
        // An AGW engine's port takes KISS bytes for a frame header of a length it refuses, and
        // closes; a TNC has usually sent a frame before it goes.
        if (n < 0 && !heardAny_)
            why += " before it sent anything: if this is an AGW engine's port, set [engine] kind = agw";
        if (n < 0) connectionLost(why);
        return n == 0;
    }
    return takeBytes(buffer, static_cast<std::size_t>(n));
}

bool KissLink::readSerial(int waitMs) {
    std::uint8_t buffer[4096];
    const int n = plat::serialRead(serial_, buffer, sizeof buffer, waitMs);
    if (n < 0) {
        connectionLost("the serial port failed (" + errorText(plat::serialLastError(serial_)) + ")");
        return false;
    }
    return n == 0 || takeBytes(buffer, static_cast<std::size_t>(n));
}

bool KissLink::takeBytes(const std::uint8_t* bytes, std::size_t count) {
    heardAny_ = true;
    const ax25link::Millis now = millisOf(Clock::now());
    std::vector<kiss::Frame> frames;
    decoder_.feed(bytes, count, frames);
    for (const kiss::Frame& k : frames)
        if (k.command == kiss::Command::Data) engine_.heard(k.port, k.data.data(), k.data.size(), now);
    logDrops(false);
    exchange(now);
    return true;
}

void KissLink::logDrops(bool force) {
    // Garbage from the TNC is summed up over a minute: a line per read would roll the log.
    const std::uint64_t dropped = decoder_.counters().dropped();
    if (dropped == droppedLogged_) return;
    const Clock::time_point at = Clock::now();
    if (!force && droppedLogged_ > 0 && at - dropsLoggedAt_ < kDropLogEvery) return;
    log_.line(where() + ": " + std::to_string(dropped - droppedLogged_) + " frame(s) that cannot be read dropped (" +
                  std::to_string(dropped) + " in all)",
              "kiss drops");
    droppedLogged_ = dropped;
    dropsLoggedAt_ = at;
}

bool KissLink::writeSome() {
    if (serial_) {
        if (!plat::serialWrite(serial_, sending_.data(), sending_.size())) {
            connectionLost("the serial port failed (" + errorText(plat::serialLastError(serial_)) + ")");
            return false;
        }
        sending_.clear();
        return true;
    }
    std::string why;
    const int n = send(socket_, sending_, why);
    if (n < 0) {
        connectionLost(why);
        return false;
    }
    sending_.erase(sending_.begin(), sending_.begin() + n);
    return true;
}

void KissLink::finalFlush() {
    if (!up_) {
        closeTransport();
        return;
    }
    // The node ends every link (d for each); the engine sends DISC for them.
    node_.endAllLinks();
    exchange(millisOf(Clock::now()));
    const Clock::time_point until = Clock::now() + milliseconds(kFlushMs);
    while (!sending_.empty() && Clock::now() < until) {
        if (!serial_) {
            plat::WaitEntry e{socket_, plat::kWaitWrite, 0};
            if (plat::waitSockets(&e, 1, 50) <= 0) continue;
        }
        if (!writeSome()) return;
    }
    closeTransport();
}

} // namespace agw
