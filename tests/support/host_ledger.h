// What a host has seen of its callers, kept per caller rather than event by event, so that a
// soak of thousands of visits holds little: who is on which channel, every Data byte of each
// caller, and how often each was reported connected and gone. Fed by whichever host stand-in
// reads the events; the same in both modes.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace testsupport {

struct HostLedger {
    std::mutex m; // guards what follows
    std::condition_variable cv;
    std::map<std::int32_t, std::string> callOnChannel; // connected channels
    std::map<std::string, std::string> dataByCall;     // every Data byte, per caller
    std::map<std::string, int> connectedCount;
    std::map<std::string, int> disconnectedCount; // per callsign in "DISCONNECTED fm %s"
    int disconnects = 0;
    bool dataBeforeLogin = false;

    // One event as the host read it.
    void record(std::int32_t kind, std::int32_t channel, const std::string& text);
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(timeoutMs), done);
    }
    void clear();
};

// One well-behaved caller's visit, from the loopback address `from` (127.0.0.1 when 0): logs in
// as `call` (the host must admit it), sends `lines` lines, each echoed back with CR LF, waits
// until the host has every line once and in order, and leaves. Empty when it went well;
// otherwise what went wrong.
std::string visit(std::uint16_t tcp, HostLedger& ledger, const std::string& call, int lines, std::uint32_t from = 0);

} // namespace testsupport
