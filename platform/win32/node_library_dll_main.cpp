// The unload notification of the AGW node library (zel32.dll), handed to the library's hook:
// its engine thread ends before the library's code and memory go.
#include <windows.h>

#include "platform/library_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    // reserved is non-null when the whole process is ending: its other threads are gone.
    if (reason == DLL_PROCESS_DETACH)
        plat::onLibraryDetach(module,
                              reserved != nullptr ? plat::DetachKind::ProcessExit : plat::DetachKind::LibraryUnload);
    return TRUE;
}
