#include <windows.h>

#include "tests/scenarios/zel/node_window.h"

namespace {
// The node signals every stream's window with this message; the timer's WM_TIMER stays queued.
const UINT kNodeMessage = RegisterWindowMessageA("ZELWindowMessage");

BOOL CALLBACK keepIfHidden(HWND window, LPARAM found) {
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    if (lstrcmpA(name, "kiv_zel") != 0) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// The driver's window among the host thread's own (another test program may hold one too).
HWND hiddenWindow() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), keepIfHidden, reinterpret_cast<LPARAM>(&found));
    return found;
}
} // namespace

void deliverNodeMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, kNodeMessage, kNodeMessage, PM_REMOVE)) DispatchMessageA(&msg);
}

void tickNodeTimer() { SendMessageA(hiddenWindow(), WM_TIMER, 1, 0); }
