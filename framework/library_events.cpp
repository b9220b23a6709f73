#include "framework/library_events.h"

#include "framework/driver_port.h"
#include "framework/port_registry.h"
#include "framework/version_text.h"

namespace kiv {

namespace {
void* moduleHandle = nullptr;
}

void* libraryModule() { return moduleHandle; }

void onProcessAttach(void* module) {
    moduleHandle = module;
    readVersionNumbers(driverOps().versionFileName);
}

void onThreadAttach(void* module) {
    moduleHandle = module;
    readVersionNumbers(driverOps().versionFileName);
}

void onProcessDetach(void* module, DetachKind kind) {
    moduleHandle = module;
    const CloseMode mode = kind == DetachKind::ProcessExit ? CloseMode::ProcessExit : CloseMode::LoaderLock;
    // Close the head until none is left, newest first, as CloseKivDriver would.
    while (DriverPort* head = portRegistry().head) {
        try {
            driverOps().close(head, mode);
        } catch (...) {
            // Nothing may reach the loader; the port is unlinked below all the same.
        }
        if (portRegistry().head == head) unlinkPort(head); // a close that failed must not loop forever
    }
}

} // namespace kiv

// The driver DLL's entry point calls these.
void plat::onLibraryAttach(void* module) { kiv::onProcessAttach(module); }
void plat::onLibraryThreadAttach(void* module) { kiv::onThreadAttach(module); }
void plat::onLibraryDetach(void* module, DetachKind kind) { kiv::onProcessDetach(module, kind); }
