// What a driver library does when it is loaded into and unloaded from a process.
#pragma once

namespace kiv {

enum class DetachKind {
    LibraryUnload, // FreeLibrary: the process goes on, the loader lock is held
    ProcessExit,   // the process is ending; its other threads have already been stopped
};

void onProcessAttach(void* module);
void onThreadAttach(void* module);
void onProcessDetach(void* module, DetachKind kind);

// The module handle of the library, kept from the notifications (the node driver's window class).
void* libraryModule();

} // namespace kiv
