// Opening and closing a telnet port: the socket library, the listening socket, the worker.
#include "ipgate/telnet_port.h"

#include <algorithm>

#include "framework/event_queue.h"
#include "framework/port_registry.h"
#include "framework/records.h"
#include "ipgate/driver_log.h"
#include "ipgate/network_settings.h"
#include "ipgate/operator_message.h"
#include "ipgate/telnet_options_setting.h"
#include "platform/module_path.h"
#include "platform/windowing.h"

namespace ipgate {

namespace {

bool startSocketLibrary() {
    uint16_t version = 0;
    int rc = plat::socketStartup(&version);
    if (rc != 0) {
        ShowSocketMessage("Cannot initialize socket library, error %d: %s", rc, plat::socketErrorText(rc));
        return false;
    }
    if (version == 0) {
        ShowSocketMessage("Windows Sockets version %02X.%02X, I need at least %02X.%02X", version & 0xFF,
                          (version >> 8) & 0xFF, 1, 0);
        plat::socketCleanup();
        return false;
    }
    return true;
}

// The listening socket of the IP versions `on` names. Both is one IPv6 socket that takes IPv4
// callers too (IPV6_V6ONLY cleared): one socket in the worker's wait and one accept path serve
// both, and the port is taken on both or on neither. A system without IPv6, or one that cannot
// clear the option (before Windows Vista), listens on IPv4 alone, as `note` then says.
plat::Socket createListener(int32_t tcpPort, ListenOn on, std::string& note) {
    plat::IpFamily family = on == ListenOn::Ipv4 ? plat::IpFamily::V4 : plat::IpFamily::V6;
    plat::Socket s = plat::tcpSocket(family);
    if (on == ListenOn::Both) {
        const char* why = nullptr;
        if (s == plat::kNoSocket)
            why = "this system has no IPv6";
        else if (!plat::setIpv6Only(s, false))
            why = "this system cannot take IPv4 callers on an IPv6 socket";
        if (why) {
            plat::closeSocket(s);
            note = "port " + std::to_string(tcpPort & 0xFFFF) + " listens on IPv4 only: " + why;
            family = plat::IpFamily::V4;
            s = plat::tcpSocket(family);
        }
    } else if (s != plat::kNoSocket && family == plat::IpFamily::V6) {
        plat::setIpv6Only(s, true); // a system that cannot set it keeps IPv6 sockets to IPv6 anyway
    }
    if (s == plat::kNoSocket) return plat::kNoSocket;
    int rc = plat::bindAny(s, static_cast<uint16_t>(tcpPort & 0xFFFF), family);
    if (rc != 0) {
        ShowSocketMessage("bind con_sock : %s", plat::socketErrorText(rc));
        plat::closeSocket(s);
        return plat::kNoSocket;
    }
    // The system's largest backlog: with a short one, a burst of callers has its handshakes
    // dropped and each caller waits for the retry, seconds later.
    rc = plat::listenOn(s, plat::maxListenBacklog());
    if (rc != 0) {
        ShowSocketMessage("listen con_sock : %s", plat::socketErrorText(rc));
        plat::closeSocket(s);
        return plat::kNoSocket;
    }
    return s;
}

// What ipgate.ini beside the library sets; the defaults when there is none. Lines that cannot
// be used are ignored and each named in the log (ipgate.log beside the library unless the file
// names another; with log = none still there, so that a mistyped line is never silent): an open
// must not wait on a box nobody may be there to close.
struct PortSettings {
    LoginLimits limits;
    TelnetOptions telnetOptions = TelnetOptions::Answer;
    NetworkSettings network;
    std::string logPath;   // empty: no log
    std::string noticeLog; // where what the operator must know goes even without a log
};

PortSettings readPortSettings() {
    PortSettings out;
    const std::string folder = plat::thisModuleFolder();
    if (folder.empty()) return out;
    out.logPath = folder + out.limits.logFile; // the log is kept unless ipgate.ini says log = none
    out.noticeLog = out.logPath;
    kiv::Settings settings;
    if (!kiv::readSettingsFile(folder + kSettingsFileName, settings)) return out;
    std::vector<kiv::SettingsProblem> problems;
    out.limits = limitsFromSettings(settings, problems);
    out.telnetOptions = telnetOptionsFromSettings(settings, problems);
    out.network = networkSettingsFromSettings(settings, problems);
    // The file has no sections: a section line is a mistake like any other (the keys after it
    // are read all the same).
    for (int line : settings.sectionLines)
        problems.push_back({line, "a section line: ipgate.ini has none, only key = value lines"});
    std::stable_sort(problems.begin(), problems.end(),
                     [](const kiv::SettingsProblem& a, const kiv::SettingsProblem& b) { return a.line < b.line; });
    out.logPath = out.limits.logFile.empty() ? std::string() : folder + out.limits.logFile;
    out.noticeLog = out.logPath.empty() ? folder + kDefaultLogFile : out.logPath;
    for (const kiv::SettingsProblem& p : problems) driverLogTo(out.noticeLog, settingsProblemText(p));
    return out;
}

// Releases what a port's state holds besides its own record; any part may be missing.
void releaseStateParts(TelnetPortState* t) {
    if (t->holdsLog) releaseDriverLog();
    t->holdsLog = false;
    kiv::releaseTable(t->channels);
    t->channels = nullptr;
    plat::wakerDestroy(t->waker);
    plat::signalDestroy(t->workerLeft);
    plat::signalDestroy(t->workerStarted);
}

void freePort(kiv::DriverPort* port) {
    if (TelnetPortState* t = telnetState(port)) {
        releaseStateParts(t);
        kiv::destroyRecord(t);
    }
    kiv::freeAllEvents(port);
    kiv::destroyRecord(port);
}

// The channels' output queues, and room for every hand-over of a socket so that the common
// case allocates nothing under the lock. False when the heap has no room, or the count is
// beyond what a vector holds.
bool makeChannelQueues(TelnetPortState* t, size_t records) noexcept {
    try {
        t->outputs.resize(records);
        t->toClose.reserve(2 * records);
        t->loginsScratch.reserve(records);
        return true;
    } catch (...) { // bad_alloc, or length_error
        return false;
    }
}

} // namespace

int32_t openTelnetPort(int32_t portNumber, plat::Window window, const KivPortConfig* config) {
    if (kiv::portNumberTaken(portNumber)) return 0;
    if (!kiv::channelTableFits(config->channelCount, sizeof(TelnetChannel))) return 0;

    const PortSettings settings = readPortSettings();
    const LoginLimits& limits = settings.limits;
    const bool firstPort = kiv::portRegistry().head == nullptr;
    if (firstPort && !startSocketLibrary()) return 0;

    plat::Socket listener = plat::kNoSocket;
    kiv::RecordHandle<kiv::DriverPort> port;
    kiv::RecordHandle<TelnetPortState> t;
    // Every failure from here on leaves through this one path; the handles then release the
    // two records. A complete port dismisses it.
    kiv::ScopeGuard undo([&] {
        if (port) kiv::unlinkPort(port.get());
        if (t) releaseStateParts(t.get());
        plat::closeSocket(listener);
        if (firstPort) plat::socketCleanup();
    });

    kiv::MessageNumbers& numbers = kiv::messageNumbers();
    if (window && (numbers.request == 0 || numbers.notify == 0)) {
        numbers.request = plat::registerMessage(KIVDRV_REQUEST_NAME);
        numbers.notify = plat::registerMessage(KIVDRV_NOTIFY_NAME);
    }

    std::string listenNote;
    listener = createListener(config->tcpPort, settings.network.listen, listenNote);
    if (!listenNote.empty() && !settings.noticeLog.empty()) driverLogTo(settings.noticeLog, listenNote);
    if (listener == plat::kNoSocket) return 0;
    port = kiv::makeRecord<kiv::DriverPort>();
    t = kiv::makeRecord<TelnetPortState>();
    if (!port || !t) return 0;
    port->driverState = t.get();

    if (!plat::getSendBufferSize(listener, &t->sendBufferSize)) t->sendBufferSize = kDefaultSendBufferSize;

    kiv::copyCallsign(port->callsign, config->callsign);
    port->hostWindow = window;
    port->portNumber = portNumber;
    port->channelCount = config->channelCount;
    t->con_sock = listener;
    t->running = 1;
    t->limits = limits;
    t->loginTimeoutMs = limits.loginGraceSeconds * 1000;
    t->portNumber = portNumber;
    t->loginsInProgressBound = limits.loginsInProgressBound(config->channelCount);
    t->failedLogins.configure(limits);
    t->telnetOptions = settings.telnetOptions;
    t->linkTimeoutMs = settings.network.linkTimeoutSeconds * 1000;

    const size_t records = static_cast<size_t>(config->channelCount) + 1; // channel 0 is the port level
    t->channels = kiv::makeZeroedTable<TelnetChannel>(records).release();
    if (!t->channels || !makeChannelQueues(t.get(), records)) return 0;
    t->waker = plat::wakerCreate();
    t->workerLeft = plat::signalCreate();
    t->workerStarted = plat::signalCreate();
    if (!t->waker || !t->workerLeft || !t->workerStarted) return 0;

    if (!settings.logPath.empty()) {
        holdDriverLog(settings.logPath);
        t->holdsLog = true;
    }
    kiv::linkPort(port.get());
    t->thread = plat::startThread(TelnetWorker, port.get(), &t->threadId);
    if (!t->thread) return 0;
    undo.dismiss();
    port.release();
    TelnetPortState* started = t.release();
    // A new thread runs the library's thread-attach notification under the loader lock before
    // it reaches the worker. Waiting for it here means an unload that follows at once finds a
    // worker that can finish its pass, not one still queued for the lock the unload holds.
    plat::signalWaitServingMessages(started->workerStarted);
    return 1;
}

int32_t closeTelnetPort(kiv::DriverPort* port, kiv::CloseMode mode) {
    TelnetPortState* t = telnetState(port);
    if (mode == kiv::CloseMode::ProcessExit) {
        // The system has stopped every other thread, possibly inside a lock or a socket call:
        // touch nothing they may have held. The process's end returns sockets and memory.
        kiv::unlinkPort(port);
        return 1;
    }

    if (mode == kiv::CloseMode::LoaderLock) t->parkOnExit = true;
    t->running = 0;
    plat::wakerSignal(t->waker);
    if (mode == kiv::CloseMode::LoaderLock) {
        // A thread cannot end while the loader lock is held, so it is not waited for: the
        // worker parks after its last pass, outside the library's code, and ends by itself
        // once the unload has released the lock.
        plat::signalWaitServingMessages(t->workerLeft);
        plat::endParkedThread(t->thread);
    } else {
        plat::joinThreadServingMessages(t->thread);
    }
    t->thread = nullptr;

    plat::closeSocket(t->con_sock);
    for (int32_t i = 0; i <= port->channelCount; ++i) {
        TelnetChannel& c = t->channels[i];
        if (c.state != Free && c.socket != plat::kNoSocket) plat::closeSocket(c.socket);
    }
    // Sockets that left their records during the worker's last pass.
    for (plat::Socket s : t->toClose) plat::closeSocket(s);
    kiv::unlinkPort(port);
    if (!kiv::portRegistry().head) plat::socketCleanup();
    freePort(port);
    return 1;
}

} // namespace ipgate
