/*
 * Counts the events a host reads from the driver and wakes those waiting for them. onEvent takes
 * connects and disconnects from the text of command events and notes each connected call's
 * channel, which channelFor looks up. waitFor checks its condition again after every wake or short
 * wait, until it holds or the time is up.
 */
#include <chrono>
#include <cstring>

#include "bench/drivers/bench_host.h"
#include "kivdrv.h"

namespace benchhost {

void Ledger::onEvent(int32_t kind, int32_t channel, const char* data, int32_t length) {
    if (kind == KIV_KIND_DATA) {
        dataEvents++;
        dataBytes += length;
    } else if (kind == KIV_KIND_STATUS) {
        statusEvents++;
    } else if (kind == KIV_KIND_COMMAND) {
        std::string text(data, static_cast<size_t>(length > 0 ? length : 0));
        size_t at = text.find(") CONNECTED to ");
        if (at != std::string::npos) {
            std::lock_guard<std::mutex> g(m);
            // 15 is the length of ") CONNECTED to ", so the key is everything after it.
            channelOf[text.substr(at + 15)] = channel;
            connects++;
        } else if (text.find(") DISCONNECTED fm ") != std::string::npos) {
            disconnects++;
        }
    }
    std::lock_guard<std::mutex> g(m);
    cv.notify_all();
}

bool Ledger::waitFor(const std::function<bool()>& done, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::milliseconds(5)); // short: an event may come between check and wait
    }
    return true;
}

int32_t Ledger::channelFor(const std::string& call) {
    std::lock_guard<std::mutex> g(m);
    auto it = channelOf.find(call);
    // 0 stands for a call that has not connected.
    return it == channelOf.end() ? 0 : it->second;
}

} // namespace benchhost
