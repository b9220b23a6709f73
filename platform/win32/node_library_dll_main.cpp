// The unload notification of the AGW node library (zel32.dll): its engine thread ends before
// the library's code and memory go.
#include <windows.h>

#include "agwnode/agw_library.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // reserved is non-null when the whole process is ending: its other threads are gone.
    if (reason == DLL_PROCESS_DETACH) agw::unloadLibrary(reserved != nullptr, true);
    return TRUE;
}
