#include "tools/console/win32/dialog_watch.h"

namespace kivconsole {

namespace {
const int kMessageBoxTextId = 0xFFFF; // the static control that holds a message box's text
const DWORD kPollMs = 20;
} // namespace

void DialogWatch::start(DWORD threadId) {
    threadId_ = threadId;
    seen_.clear();
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

std::string DialogWatch::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void DialogWatch::run() {
    while (running_) {
        EnumThreadWindows(threadId_, &DialogWatch::visit, reinterpret_cast<LPARAM>(this));
        Sleep(kPollMs);
    }
}

BOOL CALLBACK DialogWatch::visit(HWND window, LPARAM selfParam) {
    DialogWatch* self = reinterpret_cast<DialogWatch*>(selfParam);
    char cls[32] = "";
    GetClassNameA(window, cls, sizeof cls);
    if (lstrcmpA(cls, "#32770") != 0 || !IsWindowEnabled(window)) return TRUE;
    char title[128] = "", text[512] = "";
    GetWindowTextA(window, title, sizeof title);
    GetDlgItemTextA(window, kMessageBoxTextId, text, sizeof text);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (!self->seen_.empty()) self->seen_ += "; ";
        self->seen_ += std::string(title) + ": " + text;
    }
    // Disabled at once, so that the next poll does not take the same box again before it closes.
    EnableWindow(window, FALSE);
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return TRUE;
}

} // namespace kivconsole
