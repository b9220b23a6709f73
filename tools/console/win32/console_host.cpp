/*
 * Runs one driver port from a message-only window: the driver's notifications, queued operator
 * lines, timer ticks and quit requests arrive as window messages and are sorted out in handle. A
 * notification leads to one read; the event is printed and the mailbox's answers go back to the
 * driver. While a driver call runs, an ExportCall keeps exportDepth_ above zero: notifications are
 * then counted, input and quit are flagged, and runDeferred takes them up later. Login requests
 * are answered at once even then. createWindow has to come first, then openPort, then run.
 */
#include "tools/console/win32/console_host.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/settings_file.h"
#include "tools/console/event_format.h"
#include "tools/console/log_lines.h"
#include "tools/console/operator_messages.h"
#include "tools/console/text_util.h"
#include "tools/console/win32/line_output.h"

namespace kivconsole {

namespace {
const char kWindowClass[] = "kivconsole_host";
const UINT kInputMessage = WM_APP + 1; // the input thread queued a line
const UINT kQuitMessage = WM_APP + 2;  // Ctrl+C or a closed console window
const UINT_PTR kLogTimer = 1;
const UINT kLogPollMs = 250;

// Global because a console control handler gets no context pointer. createWindow sets it and the
// destructor clears it, so it serves one ConsoleHost at a time.
HWND gCtrlWindow = nullptr;
// Windows calls this on a thread of its own, so it only posts a message and leaves the closing to
// the window's thread. For Ctrl+C, returning TRUE keeps the default handler from ending the
// process before the port is closed.
BOOL WINAPI onConsoleCtrl(DWORD) {
    if (gCtrlWindow) PostMessageA(gCtrlWindow, kQuitMessage, 0, 0);
    return TRUE;
}

const char* resultText(int32_t r) { return r == 1 ? "1" : r == 0 ? "0 (refused)" : "?"; }

// A file that cannot be opened gives the same empty string as an empty file, so a missing
// ipgate.ini simply leaves the default log name in force.
std::string fileText(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
        std::fclose(f);
    }
    return text;
}

// The telnet driver's log beside the DLL: the file that ipgate.ini names with "log = NAME",
// otherwise ipgate.log (also with "log = none", for the ignored lines of ipgate.ini go there).
// Read as the driver reads the file: its keys count in any section, the last one wins.
std::string driverLogPath(const std::string& driverPath) {
    // Keeps the separator: "C:\kiv\a.dll" gives "C:\kiv\". Without a separator npos + 1 wraps to
    // 0, the folder is empty and the names are relative to the current directory.
    const std::string folder = driverPath.substr(0, driverPath.find_last_of("\\/") + 1);
    std::string name = "ipgate.log";
    for (const kiv::SettingsEntry& e : kiv::parseSettings(fileText(folder + "ipgate.ini")).entries) {
        // An empty value does not count as the last one: "log = a.log" followed by "log =" still
        // gives a.log.
        if (e.key != "log" || e.value.empty()) continue;
        name = equalsIgnoreCase(e.value, "none") ? "ipgate.log" : e.value;
    }
    return folder + name;
}

// Whether this session can make a top-level window at all. Wine without a display and without its
// null graphics driver makes only message-only windows.
bool topLevelWindowsWork() {
    // The class must be registered already, so createWindow has to have run. The probe is never
    // made visible, and as it passes no object pointer, windowProc hands its messages to
    // DefWindowProcA.
    HWND probe = CreateWindowExA(0, kWindowClass, "", WS_DISABLED, 0, 0, 1, 1, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    if (probe) DestroyWindow(probe);
    return probe != nullptr;
}
} // namespace

// Marks an export call in progress, so that messages dispatched inside it (a message box's
// loop, a driver that pumps while it waits) do not call the driver again.
struct ExportCall {
    // Each driver call stands in a block of its own with one of these, so that the count drops as
    // soon as the call returns. A runDeferred placed inside that block would do nothing.
    explicit ExportCall(ConsoleHost* h) : host(h) { ++host->exportDepth_; }
    ~ExportCall() { --host->exportDepth_; }
    ConsoleHost* host;
};

// Keeps only a pointer to the driver, which must stay loaded for as long as this object lives.
// config_ starts zeroed and at most size - 1 bytes of the callsign are copied, so the field stays
// NUL-terminated; a longer callsign is cut.
ConsoleHost::ConsoleHost(const ConsoleOptions& options, std::vector<UserEntry> users, DriverLibrary* driver)
    : options_(options), users_(std::move(users)), driver_(driver), mailbox_(options.callsign) {
    config_.tcpPort = options_.tcpPort;
    config_.channelCount = options_.channels;
    config_.nodePort = options_.nodePort;
    std::strncpy(config_.callsign, options_.callsign.c_str(), sizeof config_.callsign - 1);
}

ConsoleHost::~ConsoleHost() {
    // Cleared before the window goes, so that a later Ctrl+C finds no handle to post to. The port
    // is not closed here; quit does that.
    gCtrlWindow = nullptr;
    if (window_) DestroyWindow(window_);
}

bool ConsoleHost::createWindow(std::string* error) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &ConsoleHost::windowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kWindowClass;
    // The result is not looked at: if the class does not exist, CreateWindowExA below fails and
    // its error is the one reported.
    RegisterClassA(&wc);
    notifyMessage_ = RegisterWindowMessageA(KIVDRV_NOTIFY_NAME);
    requestMessage_ = RegisterWindowMessageA(KIVDRV_REQUEST_NAME);
    // A message-only window: the drivers post to it and send the login requests to it. It needs
    // no desktop, so the console also runs where Wine has no display.
    window_ = CreateWindowExA(0, kWindowClass, "KIV driver console", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), this);
    if (!window_) {
        *error = "cannot create the console's window (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Set before the handler is installed, so that the handler's first call already finds the
    // window.
    gCtrlWindow = window_;
    SetConsoleCtrlHandler(&onConsoleCtrl, TRUE);
    return true;
}

// Needs the window, which owns the timer. The follower is not copied and must outlive this object.
void ConsoleHost::followLog(LogFollower* log) {
    log_ = log;
    SetTimer(window_, kLogTimer, kLogPollMs, nullptr);
}

// Makes no driver call, so the timer may run it even in the middle of one.
void ConsoleHost::showLog() {
    if (log_)
        for (const std::string& line : log_->poll()) writeTimedLine(nodeLibraryLine(line));
    for (const std::string& line : driverLog_.poll())
        writeTimedLine("port " + std::to_string(options_.hostPort) + " driver log: " + line);
}

LRESULT CALLBACK ConsoleHost::windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    // WM_NCCREATE carries the object pointer given to CreateWindowExA; it is stored in the window
    // for the messages that follow.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(l);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<ConsoleHost*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // window_ is still null until CreateWindowExA returns, so messages sent during creation go to
    // DefWindowProcA and handle never sees a half-made window.
    if (self && self->window_ == window) return self->handle(message, w, l);
    return DefWindowProcA(window, message, w, l);
}

LRESULT ConsoleHost::handle(UINT message, WPARAM w, LPARAM l) {
    // The two registered messages get their numbers at run time, so they cannot be case labels in
    // the switch below.
    if (message == notifyMessage_) {
        onNotify(l);
        return 0;
    }
    // Not deferred during a driver call: the sender waits for the return value, which is the
    // answer itself.
    if (message == requestMessage_) return answerLogin(l);
    switch (message) {
    case kInputMessage:
        if (exportDepth_ == 0)
            takeInput();
        else
            inputPending_ = true;
        return 0;
    case WM_TIMER:
        if (w == kLogTimer) showLog();
        return 0;
    case kQuitMessage:
    // Handled here because DefWindowProcA would destroy the window at once, with the port still
    // open.
    case WM_CLOSE:
        if (exportDepth_ == 0)
            quit();
        else
            quitPending_ = true;
        return 0;
    default:
        return DefWindowProcA(window_, message, w, l);
    }
}

bool ConsoleHost::openPort(std::string* reason) {
    int32_t result;
    // What the telnet driver writes to its log from the open on (ignored lines of ipgate.ini,
    // refusals at accept, logins that ran out of time) is shown as it comes.
    driverLog_.start(driverLogPath(driver_->path));
    // The open runs on this thread, and a message box shown inside it would block it, so the watch
    // has to be running before the call.
    dialogs_.start(GetCurrentThreadId());
    {
        ExportCall call(this);
        result = driver_->open(options_.hostPort, window_, &config_);
    }
    // Stops on success and failure alike; it joins the watching thread and returns the text of the
    // boxes it closed.
    std::string boxes = dialogs_.stop();
    showLog(); // what the open wrote, before the open's own line
    if (result != 1) {
        *reason = openFailureText(options_, result, boxes);
        if (!topLevelWindowsWork())
            *reason += "; this system makes no top-level windows, which the node driver's hidden window is (Wine "
                       "without a display: README.txt, \"Trying a driver first\", says what to set)";
        // With portOpen_ false the counted notifications are dropped without a read, but input or
        // a quit that came during the open is still posted again.
        runDeferred();
        return false;
    }
    // Set before any deferred read, since readOneEvent does nothing while the port counts as
    // closed.
    portOpen_ = true;
    closing_ = false;
    // The version text tells which driver this is, and so what its answers mean.
    std::string version;
    bool hasVersion = readVersion(&version);
    // Has to be known before openLine and setParameter, whose texts depend on it. This is why the
    // version is read here but printed only after the open's own line.
    family_ = driverFamilyOf(version);
    if (family_ != DriverFamily::Telnet) driverLog_ = LogFollower(); // an ipgate.log there is another driver's
    // The same window and timer id as in followLog, so this replaces that timer and does not add a
    // second. It is needed when no node library log is followed.
    SetTimer(window_, kLogTimer, kLogPollMs, nullptr);
    writeTimedLine(openLine(options_, family_, driver_->path));
    if (!boxes.empty())
        writeTimedLine("port " + std::to_string(options_.hostPort) + " driver message: " + escapeText(boxes));
    showVersion(hasVersion, version);
    setParameter(options_.monitor ? "M 1" : "M 0", true);
    // Reads the events announced while the open, version and parameter calls ran.
    runDeferred();
    return true;
}

int ConsoleHost::run() {
    writeTimedLine("type help for the console's commands");
    // Input is first read here, after the port was opened, so no operator line is executed before
    // that.
    input_->start(window_, kInputMessage);
    MSG msg;
    // GetMessageA returns 0 for the WM_QUIT that quit posts and -1 on an error; both end the loop.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

// One notification stands for one event, so a notification during a driver call is counted, not
// just flagged: three of them lead to three reads later.
void ConsoleHost::onNotify(LPARAM l) {
    if (exportDepth_ > 0) {
        ++deferredReads_;
        return;
    }
    readOneEvent(KIV_NOTIFY_PORT(l));
    runDeferred();
}

void ConsoleHost::runDeferred() {
    if (exportDepth_ != 0) return;
    while (exportDepth_ == 0 && deferredReads_ > 0) {
        // Taken off before the read, because the read can come back here through perform and
        // writeData. That inner call then drains the rest and no notification is used twice.
        --deferredReads_;
        readOneEvent(options_.hostPort);
    }
    // Input and quit that came during an export are taken up again from the message loop.
    if (inputPending_) PostMessageA(window_, kInputMessage, 0, 0);
    if (quitPending_) PostMessageA(window_, kQuitMessage, 0, 0);
    // PostMessageA only queues, so nothing can set the flags again between the posts and this
    // line. Left set, they would be posted again by the next runDeferred.
    inputPending_ = quitPending_ = false;
}

void ConsoleHost::readOneEvent(int32_t port) {
    if (!portOpen_) return;
    unsigned char data[KIV_EVENT_DATA_MAX];
    KivFrameHeader header{};
    int32_t kind = 0, channel = 0, length = 0;
    int32_t got;
    {
        ExportCall call(this);
        got = driver_->read(&port, &kind, &channel, data, &length, &header);
    }
    // No event was delivered, so nothing is shown and the mailbox is not asked.
    if (got != 1) return;
    if (length < 0 || length > KIV_EVENT_DATA_MAX) length = 0; // never read past the buffer
    // Printed before the mailbox reacts, so the log shows an event above the writes that answer
    // it. Only an unproto event passes its header on.
    writeTimedLine(formatEvent(port, kind, channel, data, length, kind == KIV_KIND_UNPROTO ? &header : nullptr));
    std::string bytes(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
    if (kind == KIV_KIND_COMMAND) perform(mailbox_.onCommandEvent(channel, bytes));
    if (kind == KIV_KIND_DATA) perform(mailbox_.onDataEvent(channel, bytes));
}

LRESULT ConsoleHost::answerLogin(LPARAM l) {
    const char* text = reinterpret_cast<const char*>(l);
    // While the port is opening or closing, a login is refused without looking at the users. This
    // happens because the driver can send requests from inside its open and close calls.
    LoginDecision d = closing_ || !portOpen_ ? refuseLogin(text) : decideLogin(users_, text);
    LoginDecision shown = d;
    std::string meaning = closing_ || !portOpen_ ? d.meaning : tries_.meaning(d);
    // shown.meaning points into the local string, which therefore has to live until formatLogin
    // has returned. The value sent back comes from d and does not depend on the text shown.
    shown.meaning = meaning.c_str();
    writeTimedLine(formatLogin(options_.hostPort, shown));
    return d.answer;
}

// Each write may read further events through runDeferred, and those call perform again with a list
// of their own, so this loop's list is not disturbed. A refused write does not stop the ones after
// it.
void ConsoleHost::perform(const std::vector<MailboxWrite>& writes) {
    for (const MailboxWrite& w : writes) {
        if (w.kind == MailboxWrite::Data)
            writeData(w.channel, w.bytes);
        else
            writeCommand(w.channel, w.bytes);
    }
}

int32_t ConsoleHost::writeData(int32_t channel, const std::string& bytes) {
    // The number is used up even when the driver refuses the write: if the write with tag 1 is
    // refused, the next one still has tag 2.
    int32_t tag = nextTag_++;
    int32_t r;
    {
        ExportCall call(this);
        r = driver_->write(options_.hostPort, KIV_KIND_DATA, channel, bytes.data(), static_cast<int32_t>(bytes.size()),
                           &tag);
    }
    writeTimedLine("port " + std::to_string(options_.hostPort) + " ch " + std::to_string(channel) + " WRITE DATA " +
                   std::to_string(bytes.size()) + " " + quoted(bytes.data(), bytes.size()) +
                   " tag=" + std::to_string(tag) + " -> " +
                   resultLabel(family_, WriteKind::Data, "", channel, options_.channels, r));
    // Comes after the line above, so that events announced during the write appear below the write
    // itself.
    runDeferred();
    return r;
}

int32_t ConsoleHost::writeCommand(int32_t channel, const std::string& text) {
    int32_t r;
    {
        ExportCall call(this);
        r = driver_->write(options_.hostPort, KIV_KIND_COMMAND, channel, text.c_str(),
                           static_cast<int32_t>(text.size()), nullptr);
    }
    writeTimedLine("port " + std::to_string(options_.hostPort) + " ch " + std::to_string(channel) + " WRITE COMMAND " +
                   quoted(text.data(), text.size()) + " -> " +
                   resultLabel(family_, WriteKind::Command, text, channel, options_.channels, r));
    runDeferred();
    return r;
}

void ConsoleHost::sendUi(const OperatorCommand& c) {
    // Zeroed, and each copy leaves the last byte alone, so every text field ends in a NUL; longer
    // text is cut.
    KivFrameHeader h{};
    h.port = options_.hostPort;
    std::strncpy(h.source, c.source.c_str(), sizeof h.source - 1);
    std::strncpy(h.destination, c.destination.c_str(), sizeof h.destination - 1);
    std::strncpy(h.via, c.via.c_str(), sizeof h.via - 1);
    std::strncpy(h.control, "UI", sizeof h.control - 1);
    h.pid = 0xF0;
    h.ui = 1;
    int32_t r;
    {
        ExportCall call(this);
        r = driver_->write(options_.hostPort, KIV_KIND_UNPROTO, 0, c.text.data(), static_cast<int32_t>(c.text.size()),
                           &h);
    }
    std::string path = escapeText(c.source + ">" + c.destination + (c.via.empty() ? "" : " via " + c.via));
    writeTimedLine("port " + std::to_string(options_.hostPort) + " WRITE UNPROTO " + path + " " +
                   quoted(c.text.data(), c.text.size()) + " -> " +
                   resultLabel(family_, WriteKind::Unproto, "", 0, options_.channels, r));
    runDeferred();
}

bool ConsoleHost::readVersion(std::string* version) {
    char text[256] = "";
    int32_t r;
    {
        ExportCall call(this);
        r = driver_->stat(options_.hostPort, KIV_STAT_VERSION, 0, text, 0);
    }
    // Ends the text even if the driver filled all 256 bytes. On a refusal the version is empty,
    // and only the return value tells that from a driver whose version text is empty.
    text[sizeof text - 1] = 0;
    *version = r == 1 ? text : "";
    return r == 1;
}

void ConsoleHost::showVersion(bool has, const std::string& version) {
    writeTimedLine("port " + std::to_string(options_.hostPort) + " VERSION " +
                   (has ? quoted(version.data(), version.size()) : std::string("(refused)")));
}

void ConsoleHost::setParameter(const std::string& text, bool quiet) {
    // The driver gets a writable copy of at most KIV_EVENT_DATA_MAX characters, so the caller's
    // text, which the line below quotes, cannot change.
    char buf[KIV_EVENT_DATA_MAX + 1] = "";
    std::strncpy(buf, text.c_str(), sizeof buf - 1);
    int32_t r;
    {
        ExportCall call(this);
        r = driver_->stat(options_.hostPort, KIV_STAT_PARAMETER, 0, buf, 0);
    }
    // At open the console sets the monitor switch for drivers that take it; others refuse
    // it, which needs no line.
    if (quiet && r != 1) return;
    writeTimedLine("port " + std::to_string(options_.hostPort) + " PARAMETER " + quoted(text.data(), text.size()) +
                   " -> " + resultLabel(family_, WriteKind::Parameter, text, 0, options_.channels, r));
}

// Lists what the mailbox has recorded and does not ask the driver; closePort empties it.
void ConsoleHost::showWho() {
    std::vector<Mailbox::Session> list = mailbox_.sessions();
    if (list.empty()) writeTimedLine("who: nobody is connected");
    for (const Mailbox::Session& s : list)
        writeTimedLine("who: ch " + std::to_string(s.channel) + " " + escapeText(s.callsign) +
                       (s.readOnly ? " read-only" : "") + (s.operatorLink ? " (operator's link)" : ""));
}

void ConsoleHost::takeInput() {
    std::string line;
    bool end = false;
    // One message may take several queued lines, so a later one can find none left. Lines after a
    // quit are not executed.
    while (!quitting_ && exportDepth_ == 0 && input_->take(&line, &end)) {
        if (end) {
            writeTimedLine("end of input");
            quit();
            return;
        }
        OperatorCommand c = parseOperatorLine(line, options_.channels);
        execute(c);
    }
}

void ConsoleHost::execute(const OperatorCommand& c) {
    // Actions missing here work with the port closed: help, who, open and quit among them. An
    // action added later that calls the driver belongs in this list.
    bool needsPort = c.action == OperatorAction::SendData || c.action == OperatorAction::Command ||
                     c.action == OperatorAction::Version || c.action == OperatorAction::Parameter ||
                     c.action == OperatorAction::SendUi || c.action == OperatorAction::ClosePort;
    if (needsPort && !portOpen_) {
        writeTimedLine("hint: the port is closed; open opens it again");
        return;
    }
    switch (c.action) {
    case OperatorAction::Nothing:
        break;
    case OperatorAction::Help:
        for (const char* const* line = kOperatorHelp; *line; ++line) writeLine(*line);
        break;
    case OperatorAction::SendData:
        writeData(c.channel, c.text);
        break;
    case OperatorAction::Command:
        // The mailbox is told before the write, because writeCommand may already read the events
        // that the command causes.
        if (!c.text.empty() && (c.text[0] == 'C' || c.text[0] == 'c')) mailbox_.operatorLink(c.channel);
        writeCommand(c.channel, c.text);
        break;
    case OperatorAction::Version: {
        std::string version;
        bool has = readVersion(&version);
        showVersion(has, version);
        break;
    }
    case OperatorAction::Parameter:
        setParameter(c.text, false);
        break;
    case OperatorAction::SendUi:
        sendUi(c);
        break;
    case OperatorAction::Who:
        showWho();
        break;
    case OperatorAction::ClosePort:
        closePort();
        break;
    case OperatorAction::OpenPort: {
        if (portOpen_) {
            writeTimedLine("hint: the port is open already; close closes it");
            break;
        }
        std::string reason;
        // Unlike a failed open at startup, this leaves the console running, and open can be tried
        // again.
        if (!openPort(&reason)) writeTimedLine("port " + std::to_string(options_.hostPort) + " " + reason);
        break;
    }
    case OperatorAction::Quit:
        quit();
        break;
    case OperatorAction::Invalid:
        writeTimedLine("hint: " + c.hint);
        break;
    }
}

void ConsoleHost::closePort() {
    if (!portOpen_) return;
    // Set for the length of the close call, in which portOpen_ is still true, so that answerLogin
    // refuses requests the driver sends meanwhile.
    closing_ = true;
    int32_t r;
    {
        ExportCall call(this);
        r = driver_->close(options_.hostPort);
    }
    portOpen_ = false;
    closing_ = false;
    // Must precede runDeferred, as must portOpen_ = false, or it would go through notifications of
    // a port that is gone.
    deferredReads_ = 0; // the driver released what was still queued
    mailbox_.reset();
    writeTimedLine("port " + std::to_string(options_.hostPort) + " closed (CloseKivDriver -> " + resultText(r) + ")");
    runDeferred();
}

void ConsoleHost::quit() {
    // Quit can come by command, end of input, Ctrl+C and WM_CLOSE; the first one does the work and
    // later ones return here.
    if (quitting_) return;
    quitting_ = true;
    closePort();
    showLog(); // what the library said about the close
    PostQuitMessage(0);
}

} // namespace kivconsole
