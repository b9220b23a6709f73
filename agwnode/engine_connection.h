// What lies below the node (agw_node.h): the connection to an engine and the thread that serves
// it. The node speaks the AGW engine's frame set to it (agw_frame.h) whatever the kind:
//   - EngineLink (engine_link.h): an AGW packet engine over TCP; the frames go as they are;
//   - KissLink (kiss_link.h): a KISS TNC over TCP or a serial port; KissEngine answers the frames
//     itself and runs the AX.25 connected mode on our link layer (ax25link/).
// The host's side (zel.dll, the exported node functions) sees no difference.
#pragma once
#include <memory>

#include "agwnode/node_log.h"
#include "agwnode/node_settings.h"

namespace agw {

class AgwNode;

class EngineConnection {
public:
    virtual ~EngineConnection() = default;
    // Starts the thread the first time; true while it runs.
    virtual bool start() = 0;
    // Frames wait in the node's outbox, or something else changed.
    virtual void wake() = 0;
    // Settings read again: what the connection can take over while it runs.
    virtual void reconfigure(const NodeSettings& settings) = 0;
    // Ends the thread and the links (bounded; see EngineLink::stop).
    virtual void stop(bool underLoaderLock) = 0;
};

// The connection of the kind the settings name.
std::unique_ptr<EngineConnection> makeEngineConnection(AgwNode& node, const NodeSettings& settings, NodeLog& log);

} // namespace agw
