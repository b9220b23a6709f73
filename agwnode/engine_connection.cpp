#include "agwnode/engine_connection.h"

#include <algorithm>

#include "agwnode/axudp_link.h"
#include "agwnode/engine_link.h"
#include "agwnode/kiss_link.h"

namespace agw {

namespace {
constexpr int kStopWaitMs = 2000;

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

void EngineConnection::restUntilWoken(int ms) {
    plat::WaitEntry e{plat::wakerSocket(waker_), plat::kWaitRead, 0};
    plat::waitSockets(&e, 1, ms);
    plat::wakerDrain(waker_);
}

std::chrono::milliseconds EngineConnection::retryPause(int failures) {
    if (failures <= 4) return std::chrono::milliseconds(500);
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
