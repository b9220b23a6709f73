// The console as a host: its window and message loop, the port of the one driver it runs,
// the answers to login requests, the events shown, the operator's commands and the mailbox.
// Every export of the driver is called from the window's thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kivdrv.h"
#include "tools/console/console_options.h"
#include "tools/console/login_tries.h"
#include "tools/console/mailbox.h"
#include "tools/console/operator_command.h"
#include "tools/console/operator_messages.h"
#include "tools/console/users_file.h"
#include "tools/console/win32/dialog_watch.h"
#include "tools/console/win32/driver_library.h"
#include "tools/console/win32/input_reader.h"
#include "tools/console/win32/log_follower.h"

namespace kivconsole {

class ConsoleHost {
public:
    ConsoleHost(const ConsoleOptions& options, std::vector<UserEntry> users, DriverLibrary* driver);
    ~ConsoleHost();

    bool createWindow(std::string* error);
    // Shows the lines that the node library adds to its log (after createWindow).
    void followLog(LogFollower* log);
    // Opens the port; on failure `reason` holds one line.
    bool openPort(std::string* reason);
    // Reads operator input and runs the message loop until quit; returns the exit code.
    int run();

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);

    void onNotify(LPARAM l);
    void readOneEvent(int32_t port);
    LRESULT answerLogin(LPARAM l);
    void runDeferred();
    void takeInput();
    void execute(const OperatorCommand& command);
    void perform(const std::vector<MailboxWrite>& writes);

    int32_t writeData(int32_t channel, const std::string& bytes);
    int32_t writeCommand(int32_t channel, const std::string& text);
    void sendUi(const OperatorCommand& command);
    bool readVersion(std::string* version);
    void showVersion(bool has, const std::string& version);
    void setParameter(const std::string& text, bool quiet);
    void showWho();
    void closePort();
    void quit();
    void showLog();

    ConsoleOptions options_;
    std::vector<UserEntry> users_;
    DriverLibrary* driver_;
    Mailbox mailbox_;
    LoginTries tries_;
    DriverFamily family_ = DriverFamily::Unknown; // from the version text at open
    // Never freed: its thread may still be blocked reading when the console leaves.
    InputReader* input_ = new InputReader;
    DialogWatch dialogs_;
    LogFollower* log_ = nullptr; // the node library's log, when there is one to follow
    LogFollower driverLog_;      // the telnet driver's log beside it

    HWND window_ = nullptr;
    UINT notifyMessage_ = 0, requestMessage_ = 0;
    bool portOpen_ = false;
    bool closing_ = false;
    bool quitting_ = false;
    int exportDepth_ = 0;       // > 0 while an export runs: nested work waits until it returns
    int deferredReads_ = 0;     // notifications that arrived while an export ran
    bool inputPending_ = false; // operator input that arrived while an export ran
    bool quitPending_ = false;  // a quit request that arrived while an export ran
    int32_t nextTag_ = 1;       // the host tag of the next Data write
    KivPortConfig config_{};

    friend struct ExportCall;
};

} // namespace kivconsole
