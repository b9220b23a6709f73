// The backend of the simulated zel32.dll: the scripted simulator. The AGW node library links
// zel/node_exports.cpp with a file like this one that returns its own backend.
#include "tools/zel32sim/simulator.h"

zel32::NodeBackend& zel32::nodeBackend() { return simulator(); }
