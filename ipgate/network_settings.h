// The lines of ipgate.ini about how a port meets the network: which IP versions it takes
// callers on (`listen`: both, ipv4 or ipv6) and how long an outgoing link may take to answer
// (`link_timeout_seconds`), shared by the addresses of its name.
#pragma once
#include <cstdint>
#include <vector>

#include "framework/settings_file.h"

namespace ipgate {

enum class ListenOn { Both, Ipv4, Ipv6 };

struct NetworkSettings {
    ListenOn listen = ListenOn::Both;
    int32_t linkTimeoutSeconds = 60; // 0: each address has the system's own connect time-out
};

// True for the keys this file reads.
bool isNetworkKey(const std::string& key);

// The settings that `settings` give, over the defaults. A bad value keeps the default and goes
// into `problems`, which stay in line order.
NetworkSettings networkSettingsFromSettings(const kiv::Settings& settings, std::vector<kiv::SettingsProblem>& problems);

} // namespace ipgate
