// What the host stand-in does the same in both modes.
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/driver_host.h"

namespace testsupport {

KivChannelStatus HostEvent::status() const {
    KivChannelStatus s{};
    // Data shorter than the struct leaves the remaining fields zero; longer data is cut at the
    // struct's size.
    std::memcpy(&s, data.data(), data.size() < sizeof s ? data.size() : sizeof s);
    return s;
}

bool DriverHost::read(std::int32_t port, HostEvent& event) {
    char data[KIV_EVENT_DATA_MAX];
    std::int32_t length = 0;
    if (!readExport(&port, &event.kind, &event.channel, data, &length, &event.header)) return false;
    // The length ends the data, not a NUL, so zero bytes inside it survive; a negative length
    // gives an empty string.
    event.data.assign(data, static_cast<size_t>(length > 0 ? length : 0));
    return true;
}

std::int32_t DriverHost::command(std::int32_t port, std::int32_t channel, const std::string& text) {
    // The length counts the NUL: "C" goes out as 2.
    return write(port, KIV_KIND_COMMAND, channel, text.c_str(), static_cast<std::int32_t>(text.size() + 1), nullptr);
}

// A negative channel selects every channel, so texts reported on channel -1 cannot be picked out
// alone.
std::vector<std::string> DriverHost::commandTexts(std::int32_t channel) {
    std::vector<std::string> out;
    for (const HostEvent& e : events())
        if (e.kind == KIV_KIND_COMMAND && (channel < 0 || e.channel == channel)) out.push_back(e.data);
    return out;
}

bool DriverHost::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so even a timeout of 0 checks it once.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool DriverHost::waitForText(const std::string& commandText, int timeoutMs) {
    return waitUntil(
        [&] {
            // Each poll searches all events held, so a text that came before the call counts too.
            for (const std::string& t : commandTexts())
                if (t == commandText) return true;
            return false;
        },
        timeoutMs);
}

} // namespace testsupport
