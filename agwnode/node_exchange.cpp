/*
 * Carries one pass between node and engine. Commands and backlog reports flow in, events and
 * frames flow out, and the caller supplies the clock and sends whatever is appended to out.
 */
#include "agwnode/node_exchange.h"

namespace agw {

KissEngine::Hooks nodeHooks(EngineSide node, NodeLog& log) {
    // The hook keeps its own copy of node but only a reference to log, so the log must outlive the
    // engine.
    return KissEngine::Hooks{[node](const ax25link::LinkKey& k, std::size_t notHandedOver) mutable {
                                 return node.takesIncoming(k.port, k.own.text(), k.remote.text(), notHandedOver);
                             },
                             [&log](const std::string& line) { log.line(line); }};
}

void NodeExchange::eventsToNode() {
    std::vector<EngineEvent> events;
    engine_.takeForNode(events);
    for (const EngineEvent& e : events) node_.eventIn(e);
}

void NodeExchange::pass(ax25link::Millis now, bool takeOutbox, std::vector<ax25link::Transmission>& out) {
    eventsToNode();
    engine_.setMonitor(node_.monitorWanted());
    if (takeOutbox) {
        std::vector<EngineCommand> commands;
        node_.takeOutbox(commands);
        for (const EngineCommand& c : commands) engine_.command(c, now);
        eventsToNode();
    }
    engine_.holdBackBusyLinks(
        [this](const ax25link::LinkKey& k) { return node_.receiveBacklog(k.port, k.own.text(), k.remote.text()); },
        now);
    engine_.pauseFullLinks([this](const ax25link::LinkKey& k, bool paused) {
        node_.pauseLinkData(k.port, k.own.text(), k.remote.text(), paused);
    });
    // Taken last, so that RNR or RR frames raised by holdBackBusyLinks leave in this same pass.
    engine_.takeForTnc(out);
}

} // namespace agw
