// The host's side of a channel (host's thread): the commands C and D and Data writes. The
// records they change follow the rules of telnet_channels.h.
#pragma once
#include <cstdint>

#include "framework/driver_port.h"

namespace ipgate {

int32_t ConnectChannel(kiv::DriverPort* port, int32_t channel, const char* arguments);
int32_t DisconnectChannel(kiv::DriverPort* port, int32_t channel);
// A Data write: sent when the channel is Connected, then the status computation.
void hostDataWrite(kiv::DriverPort* port, int32_t channel, const uint8_t* data, int32_t length, int32_t tag);
// The command interpreter: C and D.
int32_t interpretCommand(kiv::DriverPort* port, int32_t channel, const char* text);

// The words of a connect command, "%s %s %d" in the manner of formatted input.
struct ConnectArguments {
    char callsign[kiv::kMaxEventBytes + 1];
    char host[kiv::kMaxEventBytes + 1];
    int32_t tcpPort; // 23 unless a number follows the host
};
// False when fewer than two words are there.
bool parseConnectArguments(const char* text, ConnectArguments* out);

} // namespace ipgate
