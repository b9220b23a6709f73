// The telnet driver's entry points for the framework.
#include "framework/driver_port.h"
#include "ipgate/telnet_channels.h"
#include "ipgate/telnet_commands.h"
#include "ipgate/telnet_port.h"

namespace ipgate {
namespace {

const kiv::DriverOps kOps = {
    "ipgate.dll",
    "v%d.%02d KIV driver for TELNET (Talmor/Dasko-%s)",
    "May 13 2001",
    false, // any number of ports
    1,     // request 12
    openTelnetPort,
    closeTelnetPort,
    interpretCommand,
    hostDataWrite,
    nullptr, // unproto writes are accepted and ignored
    nullptr, // no parameters (request 19 gives 0)
};

} // namespace
} // namespace ipgate

const kiv::DriverOps& kiv::driverOps() { return ipgate::kOps; }
