// What the Wine tests need of the system beside the host stand-in (driver_host.h): a driver's
// copy with its settings, the process's handle count, import hooks, message boxes caught.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "kivdrv.h"
#include "tests/support/loopback_caller.h"

namespace testsupport {

// A copy of a driver DLL in a fresh folder of its own, with a settings file beside it (as an
// operator places ipgate.ini beside ipgate.dll), so that one test's settings reach no other.
class DriverCopy {
public:
    // Copies `dll` (a path) and writes `settingsText` into `settingsName` beside the copy.
    DriverCopy(const char* dll, const char* settingsName, const std::string& settingsText);
    ~DriverCopy(); // the DLL must be unloaded by then
    DriverCopy(const DriverCopy&) = delete;
    DriverCopy& operator=(const DriverCopy&) = delete;
    bool ready() const { return ready_; }
    const std::string& path() const { return dll_; } // the copy, to load
    // The text of a file beside the copy ("" when there is none).
    std::string readBeside(const std::string& name) const;

private:
    std::string folder_, dll_, settings_;
    bool ready_ = false;
};

// Open handles of this process, counted by handle value (multiples of 4, each open one known
// to GetHandleInformation): Wine 8's GetProcessHandleCount succeeds with 0 whatever is open.
long processHandles();

// Replaces the function that `module` imports as dll!function; returns the former address.
void* hookImport(HMODULE module, const char* dll, const char* function, void* replacement);

// Records MessageBoxA calls of a loaded driver instead of showing them.
struct MessageBoxCapture {
    struct Box {
        std::string text, title;
        UINT style;
    };
    static void install(HMODULE module);
    static std::vector<Box> take();
};

// Loopback callers, as in the native tests.
using TcpClient = LoopbackCaller;
void startWinsock();

} // namespace testsupport
