// The node's commands as AGW frames and the AGW engine's frames as events: the one place where
// the AGW frame set meets the node's interface (engine_interface.h). Pure.
#pragma once
#include "agwnode/agw_frame.h"
#include "agwnode/engine_interface.h"

namespace agw {

// The frame of a command.
Frame frameOf(const EngineCommand& command);

// The event a frame from the engine tells: Other for a frame the node has no use for (monitor
// texts, port information) and for one that cannot be read as its kind (a call that is not one,
// a count without its four bytes).
EngineEvent eventOf(const Frame& frame);

} // namespace agw
