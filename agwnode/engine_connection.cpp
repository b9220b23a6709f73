#include "agwnode/engine_connection.h"

#include "agwnode/engine_link.h"
#include "agwnode/kiss_link.h"

namespace agw {

std::unique_ptr<EngineConnection> makeEngineConnection(AgwNode& node, const NodeSettings& settings, NodeLog& log) {
    if (settings.engineKind == EngineKind::Agw) return std::make_unique<EngineLink>(node, settings, log);
    return std::make_unique<KissLink>(node, settings, log);
}

} // namespace agw
