/*
 * Keeps a running account of what the host reads, per caller, and plays a caller whose visit is
 * checked against it. The host side feeds record(), which wakes the waiters, while visit() talks
 * over a loopback connection and waits on the ledger for the host's view to catch up. Both sides
 * share the ledger under its mutex.
 */
#include "tests/support/host_ledger.h"

#include "kivdrv.h"
#include "tests/support/loopback_caller.h"

namespace testsupport {

void HostLedger::record(std::int32_t kind, std::int32_t channel, const std::string& text) {
    std::lock_guard<std::mutex> g(m);
    if (kind == KIV_KIND_COMMAND && text.find(") CONNECTED to ") != std::string::npos) {
        // From "(3) CONNECTED to CALL1", " to " is found at 13, so the call is what starts at 17:
        // "CALL1".
        std::string call = text.substr(text.find(" to ") + 4);
        callOnChannel[channel] = call;
        connectedCount[call]++;
    } else if (kind == KIV_KIND_COMMAND && text.find(") DISCONNECTED fm ") != std::string::npos) {
        // Data arriving on this channel before its next connection sets dataBeforeLogin.
        callOnChannel.erase(channel);
        disconnectedCount[text.substr(text.find(" fm ") + 4)]++;
        disconnects++;
    } else if (kind == KIV_KIND_DATA) {
        auto it = callOnChannel.find(channel);
        if (it == callOnChannel.end())
            dataBeforeLogin = true;
        else
            dataByCall[it->second] += text;
    }
    cv.notify_all();
}

void HostLedger::clear() {
    std::lock_guard<std::mutex> g(m);
    callOnChannel.clear();
    dataByCall.clear();
    connectedCount.clear();
    disconnectedCount.clear();
    disconnects = 0;
    dataBeforeLogin = false;
}

std::string visit(std::uint16_t tcp, HostLedger& ledger, const std::string& call, int lines, std::uint32_t from) {
    LoopbackCaller c;
    if (!c.connect(tcp, from)) return "connect failed";
    std::string seen;
    auto expect = [&](const std::string& needle, int timeoutMs = 10000) {
        // Text is accumulated, so a needle split over two receives is still found.
        seen += c.receiveUntil(needle, timeoutMs);
        return seen.find(needle) != std::string::npos;
    };
    auto fail = [&](const std::string& what) { return what + "; caller saw: " + seen; };
    if (!expect("Callsign : ", 30000)) return fail("no greeting");
    if (!c.send(call + "\r") || !expect("Password : ")) return fail("no password prompt");
    if (!c.send("secret\r")) return fail("password not sent");
    // Exactly one, so a call can visit only once between clears.
    if (!ledger.waitFor([&] { return ledger.connectedCount[call] == 1; })) return fail("host never heard of " + call);
    std::string expected;
    for (int i = 0; i < lines; ++i) {
        std::string line = call + " line " + std::to_string(i) + "\r";
        expected += line;
        // Otherwise text from earlier steps could satisfy the next wait.
        seen.clear();
        if (!c.send(line) || !expect(line + "\n")) return fail("no echo of line " + std::to_string(i));
    }
    if (!ledger.waitFor([&] { return ledger.dataByCall[call] == expected; })) {
        // waitFor has released the mutex by now.
        std::lock_guard<std::mutex> g(ledger.m);
        return fail("host has \"" + ledger.dataByCall[call] + "\"");
    }
    return "";
}

} // namespace testsupport
