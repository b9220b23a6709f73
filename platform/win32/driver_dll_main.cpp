// The load and unload notifications of a driver DLL, handed to the framework.
#include <windows.h>

#include "framework/library_events.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        kiv::onProcessAttach(module);
        break;
    case DLL_THREAD_ATTACH:
        kiv::onThreadAttach(module);
        break;
    case DLL_PROCESS_DETACH:
        // reserved is non-null when the whole process is ending: its other threads are gone.
        kiv::onProcessDetach(module,
                             reserved != nullptr ? kiv::DetachKind::ProcessExit : kiv::DetachKind::LibraryUnload);
        break;
    default:
        break;
    }
    return TRUE; // loading is never refused
}
