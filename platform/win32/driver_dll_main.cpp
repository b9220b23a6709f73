// The load and unload notifications of a driver DLL, handed to the library's hooks.
#include <windows.h>

#include "platform/library_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        plat::onLibraryAttach(module);
        break;
    case DLL_THREAD_ATTACH:
        plat::onLibraryThreadAttach(module);
        break;
    case DLL_PROCESS_DETACH:
        // reserved is non-null when the whole process is ending: its other threads are gone.
        plat::onLibraryDetach(module,
                              reserved != nullptr ? plat::DetachKind::ProcessExit : plat::DetachKind::LibraryUnload);
        break;
    default:
        break;
    }
    return TRUE; // loading is never refused
}
