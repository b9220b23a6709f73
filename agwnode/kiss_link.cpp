#include "agwnode/kiss_link.h"

#include "kiss/kiss_encode.h"

#include <algorithm>
#include <chrono>

namespace agw {

namespace {
// The longest a serial port is waited on: the wait ends then to see that the port is still there
// (some USB adapters' reads never end once unplugged).
constexpr int kSerialWaitMs = 60000;
constexpr std::size_t kSendAhead = 16 * 1024;            // bytes for the TNC before the outbox is taken again
constexpr auto kDropLogEvery = std::chrono::seconds(60); // frames dropped: a line at most this often

// A serial port's error number with the system's words for it: "error 2 (file not found)".
std::string errorText(int error) {
    const std::string words = plat::serialErrorText(error);
    return "error " + std::to_string(error) + (words.empty() ? "" : " (" + words + ")");
}
} // namespace

KissLink::KissLink(EngineSide node, const NodeSettings& settings, NodeLog& log)
    : EngineConnection(node, log), settings_(settings), engine_(settings.link, nodeHooks(node, log)),
      exchange_(node, engine_) {}

// Ends the thread before the settings, the engine and the transport it works on are destroyed.
KissLink::~KissLink() { stop(false); }

std::string KissLink::where() const {
    if (settings_.engineKind == EngineKind::KissSerial)
        return "KISS TNC on " + settings_.serialDevice + " at " + std::to_string(settings_.serialBaud) + " baud";
    return "KISS TNC " + settings_.engineHost + ":" + std::to_string(settings_.enginePort);
}

void KissLink::open() {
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
        serialIn_.resize(4096);
        opened();
        return;
    }
    std::string why;
    socket_ = startConnect(settings_.engineHost, settings_.enginePort, why);
    if (socket_ == plat::kNoSocket) {
        openFailed(why);
        return;
    }
    connecting();
}

void KissLink::onOpened() {
    heardAny_ = false;
    log_.headLine("engine", where() + " connected");
    sendParameters();
}

void KissLink::sendParameters() {
    const KissParameters& p = settings_.kiss;
    std::vector<int> ports;
    // Several entries may name the same KISS port, and it gets its parameters once. With no
    // entries, port 0 gets them.
    for (const auto& m : settings_.ports)
        if (std::find(ports.begin(), ports.end(), m.second) == ports.end()) ports.push_back(m.second);
    if (ports.empty()) ports.push_back(0);
    for (int port : ports) {
        // A negative value means not set: nothing is sent, and the TNC keeps its own value.
        auto on = [&](kiss::Command command, int value) {
            if (value >= 0)
                kiss::encodeParameter(static_cast<std::uint8_t>(port), command, static_cast<std::uint8_t>(value),
                                      sending_);
        };
        // KISS counts these times in units of 10 ms, so 300 ms goes out as 30. A negative time
        // stays -1, which on() then skips.
        auto tens = [](int ms) { return ms < 0 ? -1 : static_cast<int>(kiss::tensOfMilliseconds(ms)); };
        on(kiss::Command::TxDelay, tens(p.txDelay));
        on(kiss::Command::Persistence, p.persistence);
        on(kiss::Command::SlotTime, tens(p.slotTime));
        on(kiss::Command::TxTail, tens(p.txTail));
        on(kiss::Command::FullDuplex, p.fullDuplex);
    }
}

std::string KissLink::openFailedLine(const std::string& why) const { return where() + " not reachable (" + why + ")"; }

void KissLink::closeTransport() {
    logDrops(true);
    if (socket_ != plat::kNoSocket) plat::closeSocket(socket_);
    socket_ = plat::kNoSocket;
    if (serial_) plat::serialClose(serial_);
    serial_ = nullptr;
    serialRead_ = 0;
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

KissLink::Ready KissLink::waitTransport(int ms) {
    if (!serial_) return EngineConnection::waitTransport(ms);
    if (ms < 0 || ms > kSerialWaitMs) ms = kSerialWaitMs;
    if (!sending_.empty()) ms = 0; // a serial write takes what waits at once: no wait for the line first
    Ready r;
    serialRead_ = plat::serialReadOrWake(serial_, serialIn_.data(), serialIn_.size(), ms, waker_, &r.woken);
    if (r.woken) plat::wakerDrain(waker_);
    r.readable = serialRead_ != 0;
    return r;
}

bool KissLink::readSome() {
    if (serial_) {
        const int n = serialRead_;
        serialRead_ = 0;
        if (n < 0) {
            connectionLost("the serial port failed (" + errorText(plat::serialLastError(serial_)) + ")");
            return false;
        }
        return n == 0 || takeBytes(serialIn_.data(), static_cast<std::size_t>(n));
    }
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
    if (sending_.empty()) return true;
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

} // namespace agw
