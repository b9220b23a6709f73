// The open ports of one driver library, newest first.
#pragma once
#include "framework/driver_port.h"

namespace kiv {

struct PortRegistry {
    DriverPort* head = nullptr;
};
PortRegistry& portRegistry();

// Multi-port drivers yield the first port with that number; single-port drivers the head.
DriverPort* findPort(int32_t portNumber);
// True when a port with that number is open (any port, for a single-port driver).
bool portNumberTaken(int32_t portNumber);
void linkPort(DriverPort* port);
void unlinkPort(DriverPort* port);

} // namespace kiv
