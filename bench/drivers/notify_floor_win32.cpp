// Notifications as window messages: PostMessage to a message-only window, PeekMessage and
// DispatchMessage to read them (under Wine each a request to the wine server).
#include <windows.h>

#include "bench/drivers/notify_floor.h"

namespace benchfloor {

namespace {
const char* const kClass = "bench notification floor";
LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    return msg == WM_APP ? 0 : DefWindowProcA(h, msg, w, l);
}
} // namespace

struct Notifications::State {
    HWND window = nullptr;
};

Notifications::Notifications() : state_(new State) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassA(&wc); // fails harmlessly when registered already
    state_->window = CreateWindowExA(0, kClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

Notifications::~Notifications() {
    if (state_->window) DestroyWindow(state_->window);
}

void Notifications::post() { PostMessageA(state_->window, WM_APP, 0, 0); }

int Notifications::readAll() {
    MSG msg;
    int n = 0;
    while (PeekMessageA(&msg, state_->window, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
        ++n;
    }
    return n;
}

} // namespace benchfloor
