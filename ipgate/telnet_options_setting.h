// The `telnet_options` line of ipgate.ini: how the port's callers are met in telnet's option
// negotiation (answer, offer or off).
#pragma once
#include <vector>

#include "framework/settings_file.h"
#include "ipgate/telnet_dialogue.h"

namespace ipgate {

constexpr char kTelnetOptionsKey[] = "telnet_options";

// The setting that `settings` give, Answer without the line. A bad value keeps the default and
// goes into `problems`, which stay in line order.
TelnetOptions telnetOptionsFromSettings(const kiv::Settings& settings, std::vector<kiv::SettingsProblem>& problems);

} // namespace ipgate
