/*
 * Passes the host's node functions on to one AgwNode and runs a connection beside it for each
 * engine of the layout. nodeBackend makes the library at the first call, under libraryMutex: the
 * settings are read, then the node and its connections are built, but no engine is started until
 * setAppl. While no stream is held, setAppl first reads the settings file again and hands what
 * changed to the node and then to the connections. At the unload the engines are asked to stop
 * before the first one is waited for, and then the library is deleted.
 */
#include "agwnode/agw_library.h"

#include <mutex>

#include "framework/settings_file.h"
#include "platform/module_path.h"
#include "platform/windowing.h"

namespace agw {

namespace {

// A slash of either kind in front, or a colon as the second character, counts as absolute, so
// "C:agw.log" does as well. "logs/agw.log" does not, and openLog puts the folder before it.
bool isAbsolute(const std::string& path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

std::string engineText(const EngineSettings& e) {
    switch (e.kind) {
    case EngineKind::KissSerial:
        return "KISS TNC on " + (e.serialDevice.empty() ? std::string("(no device)") : e.serialDevice) + " at " +
               std::to_string(e.serialBaud) + " baud";
    case EngineKind::KissTcp: return "KISS TNC " + e.host + ":" + std::to_string(e.port);
    case EngineKind::Axudp:
        return "AXUDP on UDP " + e.axudp.listenText() + " with " + std::to_string(e.axudp.peers.size()) + " peer(s)";
    case EngineKind::Unknown: return "no engine ([" + e.label() + "] kind is not agw, kiss-tcp, kiss-serial or axudp)";
    default: return "AGW engine " + e.host + ":" + std::to_string(e.port);
    }
}

// Tells the layout of a single engine without a name: log texts then leave out the engine's label,
// and changes of [ports] are worded by settingsChanges instead of portsText.
bool oneUnnamedEngine(const EngineLayout& layout) {
    return layout.engines.size() == 1 && layout.engines[0].name.empty();
}

std::string enginesText(const EngineLayout& layout) {
    if (oneUnnamedEngine(layout)) return engineText(layout.engines[0]);
    std::string text;
    for (const EngineSettings& e : layout.engines)
        text += (text.empty() ? "" : "; ") + e.label() + ": " + engineText(e);
    return text;
}

// "1=vhf 0 2=hf 1", for the log when [ports] changed.
std::string portsText(const EngineLayout& layout) {
    // The engine number of a port is used as an index into layout.engines unchecked, so the layout
    // has to be consistent in itself.
    std::string text;
    for (const auto& p : layout.ports)
        text += (text.empty() ? "" : ", ") + std::to_string(p.first) + "=" + layout.engines[p.second.engine].name +
                " " + std::to_string(p.second.enginePort);
    return text.empty() ? std::string("(none)") : text;
}

// The sections the layout reader takes: [ports], and [engine], [kiss], [link], [peers] with or
// without an engine's name.
bool layoutSection(const std::string& section) {
    if (section == "ports") return true;
    for (const char* part : {"engine", "kiss", "link", "peers"}) {
        // A longer section name counts just when a space or tab follows the word: "engine hf" is a
        // layout section, "engineer" is not.
        const std::string p(part);
        if (section == p || (section.size() > p.size() && section.compare(0, p.size(), p) == 0 &&
                             (section[p.size()] == ' ' || section[p.size()] == '\t')))
            return true;
    }
    return false;
}

// Guards the library pointer while the library is made or removed. Calls on the library itself run
// outside this mutex.
std::mutex libraryMutex;
AgwLibrary* library = nullptr;

} // namespace

// The node's reader gets a copy without the layout's sections, so that it does not complain of
// keys that belong to readEngineLayout. The layout's reader gets the whole file, and both add to
// the same list of problems.
void readLibrarySettings(const kiv::Settings& file, NodeSettings& settings, EngineLayout& layout,
                         std::vector<std::string>& problems) {
    kiv::Settings nodeOnly;
    nodeOnly.problems = file.problems;
    for (const kiv::SettingsEntry& e : file.entries)
        if (!layoutSection(e.section)) nodeOnly.entries.push_back(e);
    settings = readNodeSettings(nodeOnly, problems);
    layout = readEngineLayout(file, problems);
}

AgwLibrary::AgwLibrary(const NodeSettings& settings, const std::string& folder, const std::string& origin,
                       const std::vector<std::string>& problems)
    : AgwLibrary(settings, oneEngineLayout(settings), folder, origin, problems) {}

// The members are made in the order of their declaration, which matters here: log_ before node_,
// which is given it, and node_ before engines_, whose connections work on the node through an
// EngineSide. Destruction runs the other way, so the connections go before the node they use.
AgwLibrary::AgwLibrary(const NodeSettings& settings, const EngineLayout& layout, const std::string& folder,
                       const std::string& origin, const std::vector<std::string>& problems)
    : settings_(settings), layout_(layout), folder_(folder),
      node_(settings_, layout_, log_,
            NodeHooks{[](void* window, std::int32_t stream, std::uint32_t bits) {
                          // The message number is looked up once, at the first post. The stream
                          // travels as the message's first parameter and the bits as its second.
                          static const std::uint32_t message = plat::registerMessage("ZELWindowMessage");
                          plat::postMessage(window, message, static_cast<std::uintptr_t>(stream),
                                            static_cast<std::intptr_t>(bits));
                      },
                      [this](std::size_t engine) {
                          // engines_ is still empty while node_ is made and then grows one by one,
                          // hence the check of the index before the connection is woken.
                          if (engine < engines_.size() && engines_[engine]) engines_[engine]->wake();
                      }},
            [] { return Clock::now(); }) {
    engines_.reserve(layout_.engines.size());
    // A connection's place in engines_ must be its engine's number in layout_: the wake hook and
    // the reconfiguring find it by that number.
    for (std::size_t i = 0; i < layout_.engines.size(); ++i)
        engines_.push_back(makeEngineConnection(EngineSide(node_, i), engineNodeSettings(settings_, layout_, i), log_));
    openLog();
    std::string calls;
    for (const std::string& c : settings_.callsigns) calls += (calls.empty() ? "" : " ") + c;
    log_.headLine("start", "node library: " + enginesText(layout_) + ", callsigns " +
                               (calls.empty() ? "(none: no incoming connects)" : calls) + ", settings " + origin);
    // A port listed here without a call takes no incoming connects at all; it does not fall back
    // to the general callsigns (see AgwNode::callsOn).
    for (const auto& p : settings_.portCallsigns) {
        std::string on;
        for (const std::string& c : p.second) on += (on.empty() ? "" : " ") + c;
        log_.headLine("start", "node port " + std::to_string(p.first) + " takes incoming connects for " +
                                   (on.empty() ? std::string("no call") : on));
    }
    for (const std::string& p : problems) log_.headLine("start", "settings: " + p, true);
    problems_ = problems;
}

AgwLibrary::~AgwLibrary() {
    // All engines are asked before the first is waited for, so that their endings overlap instead
    // of adding up. After unloadLibrary's shutdown this is the second round, so requestStop and
    // stop have to bear being called again.
    for (auto& e : engines_)
        if (e) e->requestStop(false);
    for (auto& e : engines_)
        if (e) e->stop(false);
}

void AgwLibrary::openLog() {
    if (settings_.logFile.empty()) {
        log_.close();
        return;
    }
    // folder_ is put in front as it stands, so it must end in its separator. The size is set in
    // KiB: 512 gives 524288 bytes.
    log_.open(isAbsolute(settings_.logFile) ? settings_.logFile : folder_ + settings_.logFile,
              static_cast<std::size_t>(settings_.logMaxKib) * 1024);
}

void AgwLibrary::watchSettings(const std::string& path) { settingsPath_ = path; }

// Runs at every setAppl, not just the first, so start() also meets connections that are started
// already.
void AgwLibrary::startEngines() {
    for (auto& e : engines_)
        if (e) e->start(); // each engine is reached in the background
}

void AgwLibrary::wakeEngines() {
    for (auto& e : engines_)
        if (e) e->wake();
}

// Compares the file as it is now with the settings in force. What cannot change under running
// engines, their set and their kinds, is put back first; then the differences are listed, logged
// and taken over. AgwNode::reconfigure does nothing while a stream is taken, so this belongs
// between a close and the next open.
void AgwLibrary::readSettingsAgain() {
    kiv::Settings file;
    // A missing file does not stop the reading: the defaults then are the new settings, and what
    // differs from them counts as changed.
    const bool found = kiv::readSettingsFile(settingsPath_, file);
    std::vector<std::string> problems;
    NodeSettings fresh;
    EngineLayout freshLayout;
    readLibrarySettings(file, fresh, freshLayout, problems);
    std::vector<std::string> changes = settingsChanges(settings_, fresh);
    // The engines run on: another set of them, or another kind, needs the library loaded again.
    bool sameEngines = freshLayout.engines.size() == layout_.engines.size();
    // Engines are compared by place and name, so the same names in another order count as other
    // engines.
    for (std::size_t i = 0; sameEngines && i < layout_.engines.size(); ++i)
        sameEngines = freshLayout.engines[i].name == layout_.engines[i].name;
    if (!sameEngines) {
        log_.line("settings: other engines take effect when the library is loaded again; " +
                  enginesText(layout_) + " go on");
        // The old layout is put back whole, so new [ports] lines and engine keys wait for the next
        // load too, while changes of [node] and [log] still go through.
        freshLayout = layout_;
    }
    for (std::size_t i = 0; i < layout_.engines.size(); ++i) {
        EngineSettings& e = freshLayout.engines[i];
        const EngineSettings& was = layout_.engines[i];
        if (e.kind != was.kind) {
            log_.line("settings: [" + was.label() + "] kind " + engineKindName(e.kind) +
                      " takes effect when the library is loaded again; " + engineKindName(was.kind) + " goes on");
            // Put back before the comparison below, so that the new kind is neither listed as a
            // change nor handed to the running connection.
            e.kind = was.kind;
        }
        // The engine's own keys, named by its section ("[engine hf] host: ...").
        for (const std::string& c : settingsChanges(engineNodeSettings(settings_, layout_, i),
                                                    engineNodeSettings(fresh, freshLayout, i))) {
            // Lines outside [engine] are skipped: [ports] is compared once further down, and
            // taking it here could list it again for each engine.
            if (c.compare(0, 8, "[engine]") != 0) continue;
            changes.push_back("[" + was.label() + "]" + c.substr(8));
        }
    }
    // A single unnamed engine gets one line per changed port from settingsChanges. With named
    // engines the whole map is shown before and after, as in "1=vhf 0 -> 1=vhf 0, 2=hf 1".
    if (oneUnnamedEngine(layout_)) {
        for (const std::string& c :
             settingsChanges(engineNodeSettings(settings_, layout_, 0), engineNodeSettings(fresh, freshLayout, 0)))
            if (c.compare(0, 7, "[ports]") == 0) changes.push_back(c);
    } else if (freshLayout.ports != layout_.ports) {
        changes.push_back("[ports]: " + portsText(layout_) + " -> " + portsText(freshLayout));
    }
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
    // Worked out before settings_ is overwritten, since afterwards both sides would be the same.
    const bool logMoved = fresh.logFile != settings_.logFile || fresh.logMaxKib != settings_.logMaxKib;
    settings_ = fresh;
    layout_ = freshLayout;
    node_.reconfigure(settings_, layout_);
    for (std::size_t i = 0; i < engines_.size(); ++i)
        if (engines_[i]) engines_[i]->reconfigure(engineNodeSettings(settings_, layout_, i));
    // Done last, so the lines about the changes still go to the log file used so far.
    if (logMoved) openLog();
}

std::int32_t AgwLibrary::findFreeStream() {
    const std::int32_t stream = node_.findFreeStream();
    wakeEngines(); // a stream taken: the engines are wanted, and a resting engine's thread is told
    return stream;
}

std::int32_t AgwLibrary::setAppl(std::int32_t stream, std::int32_t flags, std::int32_t mask) {
    // The reading has to come before node_.setAppl takes the stream, because the node accepts new
    // settings only while none is taken. Without watchSettings the path is empty and nothing is
    // read again.
    if (!settingsPath_.empty() && !node_.anyStreamTaken()) readSettingsAgain();
    node_.setAppl(stream, flags, mask);
    // Each engine is reached in the background; this call does not wait for any. A kind that
    // names none has nothing to reach: its connects are answered "not connected".
    startEngines();
    wakeEngines();
    return 1;
}

// The result is 1 even for a stream number the node does not know, as the node passes over such a
// call without a word. The other functions with a fixed 1 work the same way.
std::int32_t AgwLibrary::setHandle(std::int32_t stream, void* window) {
    node_.setHandle(stream, window);
    return 1;
}

std::int32_t AgwLibrary::deallocateStream(std::int32_t stream) {
    node_.deallocateStream(stream);
    wakeEngines();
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
    // The node sets the length to 0 when nothing waits, so the pointer must be valid in either
    // case; 1 means that a message was fetched.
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
    for (auto& e : engines_)
        if (e) e->requestStop(underLoaderLock);
    for (auto& e : engines_)
        if (e) e->stop(underLoaderLock);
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
    NodeSettings settings;
    EngineLayout layout;
    readLibrarySettings(file, settings, layout, problems);
    AgwLibrary* made = new AgwLibrary(settings, layout, folder, origin, problems);
    // The path is kept even when no file was found, so a zel32.ini written later is picked up at
    // the next reading.
    made->watchSettings(path);
    return made;
}

} // namespace

void unloadLibrary(bool processExit, bool underLoaderLock) {
    // Held until the library is deleted: a nodeBackend call arriving meanwhile waits and then
    // makes a new library.
    std::lock_guard<std::mutex> g(libraryMutex);
    if (!library || processExit) return;
    library->shutdown(underLoaderLock);
    delete library;
    library = nullptr;
}

} // namespace agw

zel32::NodeBackend& zel32::nodeBackend() {
    // The lock makes two first calls at the same time share one library. The reference returned is
    // good until unloadLibrary deletes the object.
    std::lock_guard<std::mutex> g(agw::libraryMutex);
    if (!agw::library) agw::library = agw::makeLibrary(plat::thisModuleFolder());
    return *agw::library;
}
