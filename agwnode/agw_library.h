// The AGW node library as the exported node functions see it: the settings, the log, the node
// and a connection (with its own thread) for each engine of the layout, made at the first call
// and ended at the library's unload.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "agwnode/agw_node.h"
#include "agwnode/engine_connection.h"
#include "agwnode/engine_settings.h"
#include "agwnode/node_log.h"
#include "agwnode/node_settings.h"
#include "zel/node_backend.h"

namespace agw {

class AgwLibrary : public zel32::NodeBackend {
public:
    // folder: where the log file lies unless the settings give an absolute path (with its
    // separator at the end). problems: what was wrong in the settings file, for the log.
    // layout: the engines and node ports; without it, the one engine of settings.
    AgwLibrary(const NodeSettings& settings, const EngineLayout& layout, const std::string& folder,
               const std::string& origin, const std::vector<std::string>& problems);
    AgwLibrary(const NodeSettings& settings, const std::string& folder, const std::string& origin,
               const std::vector<std::string>& problems);
    ~AgwLibrary() override;

    // The settings file the library was made from: read again when the first stream is taken
    // after none was held (the driver opens the port again), and what changed is logged.
    void watchSettings(const std::string& path);

    std::int32_t findFreeStream() override;
    std::int32_t setAppl(std::int32_t stream, std::int32_t flags, std::int32_t mask) override;
    std::int32_t setHandle(std::int32_t stream, void* window) override;
    std::int32_t deallocateStream(std::int32_t stream) override;
    std::int32_t sessionControl(std::int32_t stream, std::int32_t command, std::int32_t parameter) override;
    std::int32_t sessionState(std::int32_t stream, std::int32_t* state, std::int32_t* change) override;
    std::int32_t getCallsign(std::int32_t stream, char* buffer20) override;
    std::int32_t getMsg(std::int32_t stream, std::uint8_t* buffer300, std::int32_t* length,
                        std::int32_t* count) override;
    std::int32_t getRaw(std::int32_t stream, std::uint8_t* buffer500, std::int32_t* length,
                        std::int32_t* count) override;
    std::int32_t sendMsg(std::int32_t stream, const std::uint8_t* data, std::int32_t length) override;
    std::int32_t sendRaw(std::int32_t nodePort, const std::uint8_t* frame, std::int32_t length) override;
    std::int32_t txCount(std::int32_t stream) override;
    std::int32_t getFreeBuffs() override;

    // Ends the engine threads (each bounded); see EngineConnection::stop.
    void shutdown(bool underLoaderLock);
    const NodeLog& log() const { return log_; }

private:
    void readSettingsAgain();
    void openLog();
    void startEngines();
    void wakeEngines();

    NodeSettings settings_; // [node] and [log]; each engine's keys are in layout_
    EngineLayout layout_;
    std::string folder_;
    std::string settingsPath_;
    std::vector<std::string> problems_; // of the latest reading, written to the log then
    NodeLog log_;
    AgwNode node_;
    std::vector<std::unique_ptr<EngineConnection>> engines_; // as numbered in layout_
};

// zel32.ini as the library reads it: [node] and [log] into settings, the engines and [ports]
// into layout; each line's problem once.
void readLibrarySettings(const kiv::Settings& file, NodeSettings& settings, EngineLayout& layout,
                         std::vector<std::string>& problems);

// The library's unload: the engine thread ends and the library's memory goes. At the process's
// end nothing is touched (the other threads are stopped wherever they were).
void unloadLibrary(bool processExit, bool underLoaderLock);

} // namespace agw
