// Window services: registered messages, posting and sending to the host's window.
// In the native build a "window" is a plat::NativeWindow object owned by the test.
#pragma once
#include <cstdint>

namespace plat {

using Window = void*;

std::uint32_t registerMessage(const char* name);
// Posts without waiting; false when the post failed.
bool postMessage(Window window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// Sends and waits for the window's answer.
std::intptr_t sendMessage(Window window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Shows the operator a modal message box with no owner: the text under a stop sign, and OK.
void showStopMessage(const char* title, const char* text);

} // namespace plat
