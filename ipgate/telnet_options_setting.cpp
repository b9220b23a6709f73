/*
 * Turns the entries under one key into a TelnetOptions value and adds the unusable ones to the
 * caller's problem list.
 */
#include "ipgate/telnet_options_setting.h"

#include <algorithm>

#include "framework/ascii_text.h"

namespace ipgate {

TelnetOptions telnetOptionsFromSettings(const kiv::Settings& settings, std::vector<kiv::SettingsProblem>& problems) {
    TelnetOptions options = TelnetOptions::Answer;
    for (const kiv::SettingsEntry& e : settings.entries) {
        // The scan goes on after a match, so the last usable value wins: "offer" followed by a
        // misspelt line stays Offer.
        if (e.key != kTelnetOptionsKey) continue;
        std::string value = e.value;
        for (char& ch : value) ch = kiv::asciiLower(ch);
        if (value == "answer") {
            options = TelnetOptions::Answer;
        } else if (value == "offer") {
            options = TelnetOptions::Offer;
        } else if (value == "off") {
            options = TelnetOptions::Off;
        } else {
            problems.push_back({e.line, std::string(kTelnetOptionsKey) + " takes answer, offer or off"});
            std::stable_sort(
                problems.begin(), problems.end(),
                [](const kiv::SettingsProblem& a, const kiv::SettingsProblem& b) { return a.line < b.line; });
        }
    }
    return options;
}

} // namespace ipgate
