// The mailbox host as the tests stand in for it, one class natively and under Wine, so that a
// scenario is one test body run in both modes. It calls the driver's exports on a thread of its
// own (as a host calls them from its window's thread), answers the login requests, and reads
// one event each time the driver says one is queued.
//   Natively the driver is the one linked into the test program, and the window a fake that
//   the platform layer posts to (driver_host_native.cpp). Under Wine it is the DLL, loaded by
//   name, and a real hidden window with a message loop (driver_host_win32.cpp).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivdrv.h"

namespace testsupport {

// True in the Wine build: for the few figures that differ between the two systems.
extern const bool kUnderWine;

struct HostEvent {
    std::int32_t kind = 0, channel = 0;
    std::string data;
    KivFrameHeader header{};         // of an Unproto event
    KivChannelStatus status() const; // of a Status event
};

// A notification the driver posted to the host's window, as it came.
struct HostNotification {
    std::uintptr_t wParam = 0; // the event's kind
    std::intptr_t lParam = 0;  // the channel high, the port low
    std::uint32_t message = 0; // the message number it came as
};

// An operator message box the driver showed (the host stand-in shows none).
struct HostMessageBox {
    std::string text, title;
    std::uint32_t style = 0;
};

// The five exports of a driver linked into the test program.
struct DriverExports {
    decltype(&OpenKivDriver) open;
    decltype(&CloseKivDriver) close;
    decltype(&ReadKivDriver) read;
    decltype(&WriteKivDriver) write;
    decltype(&StatKivDriver) stat;
};

class DriverHost {
public:
    // dllName: the library a host would load, such as "ipgate.dll" (only Wine loads it).
    explicit DriverHost(const char* dllName);
    // With a settings file beside the library, as an operator places ipgate.ini beside
    // ipgate.dll: `settingsName` holding `settingsText`, seen by this host's driver alone.
    DriverHost(const char* dllName, const char* settingsName, const std::string& settingsText);
    // Over the exports of the driver linked into the program, so that a test under Wine can
    // reach the port's state as the native tests do (natively every driver is linked in).
    explicit DriverHost(const DriverExports& linked);
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    bool loaded() const;
    bool load();   // again, after unload(); true when the driver is there
    void unload(); // as a host unloads the library, on its thread, with ports open or not

    // The exports, each called on the host's thread.
    std::int32_t open(std::int32_t port, const KivPortConfig& config);
    std::int32_t close(std::int32_t port);
    std::int32_t write(std::int32_t port, std::int32_t kind, std::int32_t channel, const void* data,
                       std::int32_t length, std::int32_t* tag);
    std::int32_t command(std::int32_t port, std::int32_t channel, const std::string& text);
    std::int32_t stat(std::int32_t port, std::int32_t request, std::int32_t channel, void* buffer);
    // One read, for a host that reads its events itself: call it inside onHostThread.
    bool read(std::int32_t port, HostEvent& event);

    // The host's window, for a test that calls the exports on its own thread and reads the
    // events itself (readOnNotify(false)), as the native tests of each driver's insides do.
    void* window() const;

    // Runs fn on the host's thread and waits for it.
    void onHostThread(const std::function<void()>& fn);
    // Whether the host reads an event on each notification (the default) or leaves them to read().
    void readOnNotify(bool on);

    // The login requests' answers; 0 for every request by default. Set before callers arrive.
    std::function<std::intptr_t(const char* text)> answer;
    // Sees each event read on notification, on the host's thread. Set before the port opens.
    std::function<void(const HostEvent&)> onEvent;
    // Whether events() keeps what is read (the default); a long soak turns it off.
    void keepEvents(bool on);
    // Keeps no record at all, neither events nor notifications nor login requests: for the
    // benchmarks, which see each event through onEvent alone and would pay for the records.
    void lean();
    // Inside onHostThread: reads the events of the notifications that came meanwhile (and
    // serves the host thread's other messages under Wine), as a host's message loop does
    // between two pieces of its own work.
    void serveNotifications();

    // The text of a file beside the driver, such as its log ("" when there is none, or when the
    // host was made without a settings file).
    std::string fileBeside(const std::string& name);

    // The message boxes shown since the last call, oldest first.
    std::vector<HostMessageBox> takeMessageBoxes();

    std::vector<HostEvent> events();     // read on notification so far
    std::vector<std::string> requests(); // the login requests' texts so far
    std::vector<std::string> commandTexts(std::int32_t channel = -1);
    std::vector<HostNotification> notifications(); // posted so far
    void clearEvents();                            // and the requests and notifications
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 8000);
    bool waitForText(const std::string& commandText, int timeoutMs = 8000);

private:
    std::int32_t readExport(std::int32_t* port, std::int32_t* kind, std::int32_t* channel, char* data,
                            std::int32_t* length, KivFrameHeader* header);
    struct Mode; // what each system's host holds
    std::unique_ptr<Mode> mode_;
};

} // namespace testsupport
