// Win32 implementation of platform/node_window.h.
#include <windows.h>

#include "platform/node_window.h"

namespace plat {

namespace {

// The portable procedure of the class; the module registers one class of this kind.
NodeWindowProc portableProcedure = nullptr;

LRESULT CALLBACK nodeWindowTrampoline(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    NodeWindowProc procedure = portableProcedure;
    if (!procedure) return DefWindowProcA(window, message, wParam, lParam);
    return procedure(window, message, wParam, lParam);
}

} // namespace

bool registerNodeWindowClass(void* module, const char* className, NodeWindowProc procedure) {
    portableProcedure = procedure;
    WNDCLASSA wc{};
    wc.style = CS_NOCLOSE;
    wc.lpfnWndProc = nodeWindowTrampoline;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = static_cast<HINSTANCE>(module);
    wc.hIcon = nullptr;
    wc.hCursor = nullptr;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = className;
    return RegisterClassA(&wc) != 0;
}

bool unregisterNodeWindowClass(void* module, const char* className) {
    return UnregisterClassA(className, static_cast<HINSTANCE>(module)) != 0;
}

Window createNodeWindow(void* module, const char* className) {
    // WS_DISABLED alone: never shown, no input.
    HWND window = CreateWindowExA(0, className, "", WS_DISABLED, 0, 0, 100, 100, nullptr, nullptr,
                                  static_cast<HINSTANCE>(module), nullptr);
    if (!window) return nullptr;
    // A class left behind by a window released from a foreign thread has lost our procedure
    // (releaseNodeWindow); the window gets it back directly.
    if (reinterpret_cast<WNDPROC>(GetClassLongPtrA(window, GCLP_WNDPROC)) != nodeWindowTrampoline)
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(nodeWindowTrampoline));
    return window;
}

bool releaseNodeWindow(Window window) {
    HWND hwnd = static_cast<HWND>(window);
    if (!hwnd || !IsWindow(hwnd)) return false;
    DWORD owner = GetWindowThreadProcessId(hwnd, nullptr);
    if (owner == GetCurrentThreadId()) {
        // Also stops the window's timers and drops what is posted to it.
        return DestroyWindow(hwnd) != 0;
    }
    // Only the owning thread may destroy a window. Make sure nothing of ours runs for it any
    // more (the module may be on its way out), then let its own thread close it.
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    SetClassLongPtrA(hwnd, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
    return false;
}

bool startWindowTimer(Window window, std::uintptr_t timerId, std::uint32_t periodMs) {
    return SetTimer(static_cast<HWND>(window), timerId, periodMs, nullptr) != 0;
}

void stopWindowTimer(Window window, std::uintptr_t timerId) { KillTimer(static_cast<HWND>(window), timerId); }

std::intptr_t defaultWindowProc(Window window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    return DefWindowProcA(static_cast<HWND>(window), message, wParam, lParam);
}

} // namespace plat
