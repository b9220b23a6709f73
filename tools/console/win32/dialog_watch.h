// The telnet driver tells the operator why a port could not open in a message box titled
// "Socket", shown by the thread that called OpenKivDriver. A console has nobody to click it
// (under Wine without a display it cannot even be seen), so while the console opens a port
// this watch looks for dialog boxes of that thread, takes their title and text, and closes
// them. The console then prints the text as the reason of the failed open.
#pragma once
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace kivconsole {

class DialogWatch {
public:
    void start(DWORD threadId);
    // Stops watching; returns "Title: text" of each box seen, joined by "; " ("" for none).
    std::string stop();

private:
    void run();
    static BOOL CALLBACK visit(HWND window, LPARAM self);

    DWORD threadId_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string seen_;
};

} // namespace kivconsole
