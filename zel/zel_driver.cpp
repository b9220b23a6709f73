// The node driver's entry points for the framework.
#include "framework/driver_port.h"
#include "zel/node_commands.h"
#include "zel/node_port.h"

namespace zel {
namespace {

const kiv::DriverOps kOps = {
    "zel.dll",
    "v%d.%02d KIV driver for ZEL32 (Talmor-%s)",
    "Jan  6 2001",
    true, // one port; every export acts on it whatever number it names
    0,    // request 12
    openNodePort,
    closeNodePort,
    nodeCommand,
    nodeDataWrite,
    nodeUnprotoWrite,
    nodeParameter,
};

} // namespace
} // namespace zel

const kiv::DriverOps& kiv::driverOps() { return zel::kOps; }
