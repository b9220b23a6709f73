/*
 * Cuts standard input into lines on a detached thread and passes them on through a queue guarded
 * by a mutex. run builds the lines, push queues one and then posts the message, and take removes
 * one on the receiving side. The thread uses this object until input ends, so the object must live
 * that long.
 */
#include "tools/console/win32/input_reader.h"

#include <thread>

namespace kivconsole {

namespace {
const std::size_t kMaxLine = 4096; // longer lines are cut; the parser then says what is wrong
}

bool InputReader::start(HWND window, UINT message) {
    window_ = window;
    message_ = message;
    // The thread stays blocked in ReadFile until input ends or the process leaves.
    std::thread([this] { run(); }).detach();
    return true;
}

void InputReader::push(const std::string& line, bool end) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back({line, end});
    }
    // Posted after the item is queued, so the receiver finds it there.
    PostMessageA(window_, message_, 0, 0);
}

bool InputReader::take(std::string* line, bool* end) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return false;
    *line = items_.front().line;
    *end = items_.front().end;
    items_.pop_front();
    return true;
}

void InputReader::run() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    char buf[512];
    for (;;) {
        DWORD got = 0;
        if (in == nullptr || in == INVALID_HANDLE_VALUE || !ReadFile(in, buf, sizeof buf, &got, nullptr) || got == 0)
            break;
        for (DWORD i = 0; i < got; ++i) {
            char c = buf[i];
            if (c == '\n') {
                // Input with "\r\n" and with "\n" gives the same text; an empty line is queued
                // too.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                push(line, false);
                line.clear();
            } else if (line.size() < kMaxLine) {
                line += c;
            }
        }
    }
    // A last line without a line end still counts, and goes before the end item.
    if (!line.empty()) push(line, false);
    push(std::string(), true);
}

} // namespace kivconsole
