/*
 * Picks the port's two network settings out of the parsed lines of ipgate.ini in one pass, skips
 * keys that are not its own, and adds bad values to the problem list it shares with its caller.
 */
#include "ipgate/network_settings.h"

#include <algorithm>

#include "framework/ascii_text.h"

namespace ipgate {

namespace {
constexpr char kListenKey[] = "listen";
constexpr char kLinkTimeoutKey[] = "link_timeout_seconds";
} // namespace

bool isNetworkKey(const std::string& key) { return key == kListenKey || key == kLinkTimeoutKey; }

NetworkSettings networkSettingsFromSettings(const kiv::Settings& settings,
                                            std::vector<kiv::SettingsProblem>& problems) {
    NetworkSettings out;
    const size_t problemsBefore = problems.size();
    for (const kiv::SettingsEntry& e : settings.entries) {
        if (e.key == kListenKey) {
            std::string value = e.value;
            for (char& ch : value) ch = kiv::asciiLower(ch);
            if (value == "both")
                out.listen = ListenOn::Both;
            else if (value == "ipv4")
                out.listen = ListenOn::Ipv4;
            else if (value == "ipv6")
                out.listen = ListenOn::Ipv6;
            else
                problems.push_back({e.line, std::string(kListenKey) + " takes both, ipv4 or ipv6"});
        } else if (e.key == kLinkTimeoutKey) {
            // The number goes straight into the result, so the default survives a bad value only
            // while readSettingNumber leaves its target untouched on failure.
            if (!kiv::readSettingNumber(e.value, 0, 3600, out.linkTimeoutSeconds))
                problems.push_back({e.line, std::string(kLinkTimeoutKey) + " takes a whole number from 0 to 3600"});
        }
    }
    if (problems.size() != problemsBefore)
        std::stable_sort(problems.begin(), problems.end(),
                         [](const kiv::SettingsProblem& a, const kiv::SettingsProblem& b) { return a.line < b.line; });
    return out;
}

} // namespace ipgate
