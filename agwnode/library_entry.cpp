// The AGW node library's unload hook, which its DLL's entry point calls (only the DLL links
// this file): the engine thread ends before the library's code and memory go.
#include "platform/library_entry.h"

#include "agwnode/agw_library.h"

void plat::onLibraryDetach(void*, DetachKind kind) { agw::unloadLibrary(kind == DetachKind::ProcessExit, true); }
