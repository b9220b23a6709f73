// Native stand-in for a window: tests own objects of this kind and pass their address where
// the drivers expect a window handle.
#pragma once
#include <cstdint>

namespace plat {

class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    // A posted message; called in the posting thread, must not block.
    virtual void posted(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    // A sent message; the sender waits for the result.
    virtual std::intptr_t sent(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// Replaces the operator message box (natively there is none); nullptr restores the default,
// which writes the text to standard error. The hook gets the box's Windows style bits.
using MessageBoxHook = void (*)(const char* text, const char* title, std::uint32_t style);
void setMessageBoxHook(MessageBoxHook hook);

} // namespace plat
