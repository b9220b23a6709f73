// What a driver library does when it is loaded into and unloaded from a process.
// library_events.cpp also defines the entry point's hooks (platform/library_entry.h) as these.
#pragma once
#include "platform/library_entry.h"

namespace kiv {

using DetachKind = plat::DetachKind;

void onProcessAttach(void* module);
void onThreadAttach(void* module);
void onProcessDetach(void* module, DetachKind kind);

// The module handle of the library, kept from the notifications (the node driver's window class).
void* libraryModule();

} // namespace kiv
