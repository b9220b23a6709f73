// Win32 implementation of platform/windowing.h.
#include <windows.h>

#include "platform/windowing.h"

namespace plat {

// Forwards to the ANSI user32 calls, casting the opaque Window back to HWND. Registering the same
// name again yields the same number, so separate programs can agree on a message.
std::uint32_t registerMessage(const char* name) { return RegisterWindowMessageA(name); }

bool postMessage(Window window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    return PostMessageA(static_cast<HWND>(window), message, wParam, lParam) != 0;
}

std::intptr_t sendMessage(Window window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    return SendMessageA(static_cast<HWND>(window), message, wParam, lParam);
}

// MessageBoxA takes the text before the title, the reverse of this function's order.
void showStopMessage(const char* title, const char* text) { MessageBoxA(nullptr, text, title, MB_ICONHAND | MB_OK); }

} // namespace plat
