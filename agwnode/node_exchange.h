// Between the node and an engine of our own (KissEngine, our link layer below it), the part of
// each pass that does not depend on how the frames travel: the KISS TNC's thread and the AXUDP
// thread run it alike, and only move the frames it gives them.
#pragma once
#include <chrono>
#include <vector>

#include "agwnode/agw_node.h"
#include "agwnode/kiss_engine.h"
#include "agwnode/node_log.h"

namespace agw {

// The link layer's clock: milliseconds of the steady clock.
inline ax25link::Millis millisOf(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// What the engine asks the node (whether it takes one more incoming link) and the lines it
// logs.
KissEngine::Hooks nodeHooks(EngineSide node, NodeLog& log);

class NodeExchange {
public:
    NodeExchange(EngineSide node, KissEngine& engine) : node_(node), engine_(engine) {}

    // One pass: the engine's events to the node first (a link reset reaches the node before
    // more data of the old session is read), the node's monitor state to the engine; the
    // node's outbox into the engine only when takeOutbox (the transport has room: a peer or TNC
    // that does not take the bytes leaves the commands in the node's bounded outbox); the far end
    // held back while the host does not fetch, a link's data paused in the node while the link
    // layer holds enough of it. The frames to send are appended to out.
    void pass(ax25link::Millis now, bool takeOutbox, std::vector<ax25link::Transmission>& out);

private:
    void eventsToNode();

    EngineSide node_;
    KissEngine& engine_;
};

} // namespace agw
