// Reads the operator's lines from standard input on a thread of its own and hands them to
// the window's thread: each line is queued and the window is told with a posted message.
// End of input (or a failed read) is queued as the last item.
#pragma once
#include <windows.h>

#include <deque>
#include <mutex>
#include <string>

namespace kivconsole {

class InputReader {
public:
    // Starts the thread; `message` is posted to `window` whenever something was queued.
    bool start(HWND window, UINT message);
    // Takes the oldest item; false when none is queued. `end` is set for the end of input.
    bool take(std::string* line, bool* end);

private:
    void run();
    void push(const std::string& line, bool end);

    HWND window_ = nullptr;
    UINT message_ = 0;
    std::mutex mutex_;
    struct Item {
        std::string line;
        bool end;
    };
    std::deque<Item> items_;
};

} // namespace kivconsole
