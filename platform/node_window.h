// The node driver's hidden window: a window class, one window of it, a window timer and the
// system's default window procedure. The node library and the timer signal the driver through
// messages to this window, which the opening thread's message loop dispatches.
// In the native build the window is a fake that tests drive (platform/linux/node_window_fake.h).
#pragma once
#include <cstdint>

#include "platform/windowing.h"

namespace plat {

// The window procedure as the portable code writes it; the platform calls it for every message
// that reaches a window of the class.
using NodeWindowProc = std::intptr_t (*)(Window window, std::uint32_t message, std::uintptr_t wParam,
                                         std::intptr_t lParam);

// Message number of a timer tick (WM_TIMER).
constexpr std::uint32_t kTimerMessage = 0x0113;

// Registers the class of the hidden window for the module: no close item, the system's window
// colour as background, no extra bytes, no icon, cursor or menu. False when the system refuses,
// for instance because the class is registered already.
bool registerNodeWindowClass(void* module, const char* className, NodeWindowProc procedure);
// Unregisters it; false while a window of the class still exists, or when it is not registered.
bool unregisterNodeWindowClass(void* module, const char* className);

// Creates the hidden window, a window of the class that is never shown and takes no input:
// disabled, without title, parent, menu or creation data, 100 by 100 at 0,0; nullptr on failure.
Window createNodeWindow(void* module, const char* className);

// Takes the window down so that none of the module's code is called for it any more: stops its
// timers and destroys it. A window owned by another thread cannot be destroyed from here; its
// procedure is then replaced by the default one and its own thread is asked to close it.
// True when the window was destroyed here.
bool releaseNodeWindow(Window window);

// Starts a timer on the window whose ticks reach its procedure as kTimerMessage.
bool startWindowTimer(Window window, std::uintptr_t timerId, std::uint32_t periodMs);
void stopWindowTimer(Window window, std::uintptr_t timerId);

std::intptr_t defaultWindowProc(Window window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

} // namespace plat
