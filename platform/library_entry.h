// The load and unload notifications of a DLL, as its entry point (platform/win32/*_dll_main.cpp)
// hands them on. The library that links an entry point defines the hooks that it calls: a
// driver DLL (driver_dll_main.cpp) all three, the AGW node library (node_library_dll_main.cpp)
// the unload one. `module` is the DLL's own handle.
#pragma once

namespace plat {

enum class DetachKind {
    LibraryUnload, // FreeLibrary: the process goes on, the loader lock is held
    ProcessExit,   // the process is ending; its other threads have already been stopped
};

void onLibraryAttach(void* module);
void onLibraryThreadAttach(void* module);
void onLibraryDetach(void* module, DetachKind kind);

} // namespace plat
