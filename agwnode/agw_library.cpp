#include "agwnode/agw_library.h"

#include <mutex>

#include "framework/settings_file.h"
#include "platform/module_path.h"
#include "platform/windowing.h"

namespace agw {

namespace {

bool isAbsolute(const std::string& path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

std::string engineText(const NodeSettings& s) {
    switch (s.engineKind) {
    case EngineKind::KissSerial:
        return "KISS TNC on " + (s.serialDevice.empty() ? std::string("(no device)") : s.serialDevice) + " at " +
               std::to_string(s.serialBaud) + " baud";
    case EngineKind::KissTcp: return "KISS TNC " + s.engineHost + ":" + std::to_string(s.enginePort);
    case EngineKind::Axudp:
        return "AXUDP on UDP " + (s.axudp.listenAddress.empty() ? "" : s.axudp.listenAddress + ":") +
               std::to_string(s.axudp.listenPort) + " with " + std::to_string(s.axudp.peers.size()) + " peer(s)";
    case EngineKind::Unknown: return "no engine ([engine] kind is not agw, kiss-tcp, kiss-serial or axudp)";
    default: return "AGW engine " + s.engineHost + ":" + std::to_string(s.enginePort);
    }
}

std::mutex libraryMutex;
AgwLibrary* library = nullptr;

} // namespace

AgwLibrary::AgwLibrary(const NodeSettings& settings, const std::string& folder, const std::string& origin,
                       const std::vector<std::string>& problems)
    : settings_(settings), folder_(folder),
      node_(settings_, log_,
            NodeHooks{[](void* window, std::int32_t stream, std::uint32_t bits) {
                          static const std::uint32_t message = plat::registerMessage("ZELWindowMessage");
                          plat::postMessage(window, message, static_cast<std::uintptr_t>(stream),
                                            static_cast<std::intptr_t>(bits));
                      },
                      [this] {
                          if (link_) link_->wake();
                      }},
            [] { return Clock::now(); }),
      link_(makeEngineConnection(node_, settings_, log_)) {
    openLog();
    std::string calls;
    for (const std::string& c : settings_.callsigns) calls += (calls.empty() ? "" : " ") + c;
    log_.headLine("start", "node library: " + engineText(settings_) + ", callsigns " +
                               (calls.empty() ? "(none: no incoming connects)" : calls) + ", settings " + origin);
    for (const std::string& p : problems) log_.headLine("start", "settings: " + p, true);
    problems_ = problems;
}

AgwLibrary::~AgwLibrary() { link_->stop(false); }

void AgwLibrary::openLog() {
    if (settings_.logFile.empty()) {
        log_.close();
        return;
    }
    log_.open(isAbsolute(settings_.logFile) ? settings_.logFile : folder_ + settings_.logFile,
              static_cast<std::size_t>(settings_.logMaxKib) * 1024);
}

void AgwLibrary::watchSettings(const std::string& path) { settingsPath_ = path; }

void AgwLibrary::readSettingsAgain() {
    kiv::Settings file;
    const bool found = kiv::readSettingsFile(settingsPath_, file);
    std::vector<std::string> problems;
    NodeSettings fresh = readNodeSettings(file, problems);
    if (fresh.engineKind != settings_.engineKind) {
        log_.line(std::string("settings: [engine] kind ") + engineKindName(fresh.engineKind) +
                  " takes effect when the library is loaded again; " + engineKindName(settings_.engineKind) +
                  " goes on");
        fresh.engineKind = settings_.engineKind;
    }
    const std::vector<std::string> changes = settingsChanges(settings_, fresh);
    const std::string reading = "settings read again from " +
                                (found ? settingsPath_ : "defaults (no " + settingsPath_ + ")") + ": " +
                                (changes.empty() ? "no change" : std::to_string(changes.size()) + " changed");
    // The problems of the reading before (the load's, at the first open) are in the log already.
    const bool newProblems = problems != problems_;
    problems_ = problems;
    // A reading that changed nothing leaves the head lines of the last one that did.
    if (changes.empty() && !newProblems)
        log_.line(reading);
    else
        log_.headLine("settings", reading);
    if (newProblems)
        for (const std::string& p : problems) log_.headLine("settings", "settings: " + p, true);
    for (const std::string& c : changes) log_.headLine("settings", "settings: " + c, true);
    if (changes.empty()) return;
    const bool logMoved = fresh.logFile != settings_.logFile || fresh.logMaxKib != settings_.logMaxKib;
    settings_ = fresh;
    node_.reconfigure(fresh);
    link_->reconfigure(fresh);
    if (logMoved) openLog();
}

std::int32_t AgwLibrary::findFreeStream() { return node_.findFreeStream(); }

std::int32_t AgwLibrary::setAppl(std::int32_t stream, std::int32_t flags, std::int32_t mask) {
    if (!settingsPath_.empty() && !node_.anyStreamTaken()) readSettingsAgain();
    node_.setAppl(stream, flags, mask);
    // The engine is reached in the background; this call does not wait for it. With a kind that
    // names none there is nothing to reach: connects are answered "not connected".
    if (settings_.engineKind != EngineKind::Unknown) link_->start();
    link_->wake();
    return 1;
}

std::int32_t AgwLibrary::setHandle(std::int32_t stream, void* window) {
    node_.setHandle(stream, window);
    return 1;
}

std::int32_t AgwLibrary::deallocateStream(std::int32_t stream) {
    node_.deallocateStream(stream);
    link_->wake();
    return 1;
}

std::int32_t AgwLibrary::sessionControl(std::int32_t stream, std::int32_t command, std::int32_t) {
    node_.sessionControl(stream, command);
    return 1;
}

std::int32_t AgwLibrary::sessionState(std::int32_t stream, std::int32_t* state, std::int32_t* change) {
    node_.sessionState(stream, state, change);
    return 1;
}

std::int32_t AgwLibrary::getCallsign(std::int32_t stream, char* buffer20) {
    node_.getCallsign(stream, buffer20);
    return 1;
}

std::int32_t AgwLibrary::getMsg(std::int32_t stream, std::uint8_t* buffer300, std::int32_t* length,
                                std::int32_t* count) {
    node_.getMsg(stream, buffer300, length, count);
    return *length > 0 ? 1 : 0;
}

std::int32_t AgwLibrary::getRaw(std::int32_t stream, std::uint8_t* buffer500, std::int32_t* length,
                                std::int32_t* count) {
    node_.getRaw(stream, buffer500, length, count);
    return *length > 0 ? 1 : 0;
}

std::int32_t AgwLibrary::sendMsg(std::int32_t stream, const std::uint8_t* data, std::int32_t length) {
    node_.sendMsg(stream, data, length);
    return 1;
}

std::int32_t AgwLibrary::sendRaw(std::int32_t nodePort, const std::uint8_t* frame, std::int32_t length) {
    node_.sendRaw(nodePort, frame, length);
    return 1;
}

std::int32_t AgwLibrary::txCount(std::int32_t stream) { return node_.txCount(stream); }

std::int32_t AgwLibrary::getFreeBuffs() { return node_.freeBuffers(); }

void AgwLibrary::shutdown(bool underLoaderLock) {
    link_->stop(underLoaderLock);
    log_.line("node library unloaded");
}

namespace {

// Reads zel32.ini from the folder (a missing file gives the defaults) and makes the library.
AgwLibrary* makeLibrary(const std::string& folder) {
    const std::string path = folder + "zel32.ini";
    kiv::Settings file;
    std::string origin = path;
    if (!kiv::readSettingsFile(path, file)) origin = "defaults (no " + path + ")";
    std::vector<std::string> problems;
    NodeSettings settings = readNodeSettings(file, problems);
    AgwLibrary* made = new AgwLibrary(settings, folder, origin, problems);
    made->watchSettings(path);
    return made;
}

} // namespace

void unloadLibrary(bool processExit, bool underLoaderLock) {
    std::lock_guard<std::mutex> g(libraryMutex);
    if (!library || processExit) return;
    library->shutdown(underLoaderLock);
    delete library;
    library = nullptr;
}

} // namespace agw

zel32::NodeBackend& zel32::nodeBackend() {
    std::lock_guard<std::mutex> g(agw::libraryMutex);
    if (!agw::library) agw::library = agw::makeLibrary(plat::thisModuleFolder());
    return *agw::library;
}
