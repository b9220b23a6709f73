// Natively the driver is linked in: its channel records are read under their lock.
#include <mutex>

#include "bench/drivers/siege_logins.h"
#include "framework/port_registry.h"
#include "ipgate/telnet_port.h"

int loginsUnderWay(int32_t portNumber) {
    kiv::DriverPort* port = kiv::findPort(portNumber);
    if (!port || !port->driverState) return -1;
    ipgate::TelnetPortState* t = ipgate::telnetState(port);
    std::lock_guard<std::mutex> g(t->channelLock);
    int n = 0;
    for (int32_t ch = 1; ch <= port->channelCount; ++ch)
        n += t->channels[ch].state == ipgate::AwaitCallsign || t->channels[ch].state == ipgate::AwaitPassword;
    return n;
}
