// Native implementation of platform/windowing.h: windows are plat::NativeWindow objects.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/linux/native_window.h"
#include "platform/windowing.h"

namespace plat {

namespace {
// Stands in for the window system: message names get numbers from a shared map, messages become
// direct calls on NativeWindow objects, and message boxes go to a hook or to stderr. The mutex
// guards the name map across the whole look-up and insert, so two threads asking for one new name
// get the same number.
std::mutex registryMutex;
std::map<std::string, std::uint32_t>& registry() {
    static std::map<std::string, std::uint32_t> names;
    return names;
}
MessageBoxHook messageBoxHook = nullptr;

// The styles the Windows build gives its message boxes (platform/win32/windowing.cpp),
// reported to the hook so that tests see the same.
constexpr std::uint32_t kStopBoxStyle = 0x10;    // MB_ICONHAND | MB_OK

void showMessageBox(const char* title, const char* text, std::uint32_t style) {
    if (messageBoxHook) {
        // The hook takes the text before the title, the reverse of this function's order.
        messageBoxHook(text, title, style);
        return;
    }
    std::fprintf(stderr, "[%s] %s\n", title, text);
}
} // namespace

std::uint32_t registerMessage(const char* name) {
    std::lock_guard<std::mutex> g(registryMutex);
    auto& names = registry();
    auto it = names.find(name);
    if (it != names.end()) return it->second;
    // Names are never removed, so the map's size gives the next unused number: 0xC000 for the
    // first name, 0xC001 for the second.
    std::uint32_t number = 0xC000u + static_cast<std::uint32_t>(names.size());
    names.emplace(name, number);
    return number;
}

bool postMessage(Window window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (!window) return false;
    // Calls the window on the caller's own thread; nothing is queued here.
    static_cast<NativeWindow*>(window)->posted(message, wParam, lParam);
    return true;
}

std::intptr_t sendMessage(Window window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (!window) return 0;
    return static_cast<NativeWindow*>(window)->sent(message, wParam, lParam);
}

void setMessageBoxHook(MessageBoxHook hook) { messageBoxHook = hook; }

void showStopMessage(const char* title, const char* text) { showMessageBox(title, text, kStopBoxStyle); }

} // namespace plat
