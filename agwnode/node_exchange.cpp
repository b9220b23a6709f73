#include "agwnode/node_exchange.h"

#include <algorithm>

namespace agw {

int passWaitMs(ax25link::Millis nextDeadline, ax25link::Millis now, int longestMs) {
    if (nextDeadline < 0) return longestMs;
    return static_cast<int>(std::clamp<ax25link::Millis>(nextDeadline - now, 0, longestMs));
}

KissEngine::Hooks nodeHooks(EngineSide node, NodeLog& log) {
    return KissEngine::Hooks{[node](const ax25link::LinkKey& k, std::size_t notHandedOver) mutable {
                                 return node.takesIncoming(k.port, k.own.text(), k.remote.text(), notHandedOver);
                             },
                             [&log](const std::string& line) { log.line(line); }};
}

void NodeExchange::answersToNode() {
    std::vector<Frame> answers;
    engine_.takeForNode(answers);
    for (const Frame& f : answers) node_.frameIn(f);
}

void NodeExchange::pass(ax25link::Millis now, bool takeOutbox, std::vector<ax25link::Transmission>& out) {
    answersToNode();
    engine_.setMonitor(node_.monitorWanted());
    if (takeOutbox) {
        std::vector<std::uint8_t> fromNode;
        node_.takeOutbox(fromNode);
        std::vector<Frame> frames;
        if (!fromNode.empty()) nodeFrames_.feed(fromNode.data(), fromNode.size(), frames);
        for (const Frame& f : frames) engine_.nodeFrame(f, now);
        answersToNode();
    }
    engine_.holdBackBusyLinks(
        [this](const ax25link::LinkKey& k) { return node_.receiveBacklog(k.port, k.own.text(), k.remote.text()); },
        now);
    engine_.pauseFullLinks([this](const ax25link::LinkKey& k, bool paused) {
        node_.pauseLinkData(k.port, k.own.text(), k.remote.text(), paused);
    });
    engine_.takeForTnc(out);
}

} // namespace agw
