// kivconsole: runs one KIV driver DLL without the mailbox host and shows what it does.
// Exit codes: 0 after quit or end of input; 2 bad options or users file; 3 the driver DLL
// does not load; 4 the port does not open; 5 the console's window cannot be made.
#include <windows.h>

#include <string>
#include <vector>

#include "tools/console/console_options.h"
#include "tools/console/node_engine_settings.h"
#include "tools/console/operator_messages.h"
#include "tools/console/users_file.h"
#include "tools/console/win32/console_host.h"
#include "tools/console/win32/driver_library.h"
#include "tools/console/win32/line_output.h"
#include "tools/console/win32/node_demo.h"
#include "tools/console/win32/node_library_folder.h"

using namespace kivconsole;

namespace {

// 1 << 20 is 1048576 bytes: a file of exactly that size is accepted, one byte more is refused.
const DWORD kMaxUsersFile = 1 << 20;

// The error text leaves out the path, which main puts in front. On failure the text may be partly
// filled, so callers have to go by the return value.
bool readWholeFile(const std::string& path, std::string* text, std::string* error) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        // Fetched first, because building the message could make calls that change the thread's
        // last error.
        DWORD code = GetLastError();
        *error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                     ? "no such file"
                     : "cannot be opened (error " + std::to_string(code) + ")";
        return false;
    }
    DWORD size = GetFileSize(f, nullptr);
    if (size == INVALID_FILE_SIZE || size > kMaxUsersFile) {
        CloseHandle(f);
        *error = "larger than 1 MB";
        return false;
    }
    text->assign(size, '\0');
    DWORD got = 0;
    // An empty file succeeds without a read. Otherwise a short read counts as a failure, so a
    // cut-off users list is never parsed.
    bool ok = size == 0 || (ReadFile(f, &(*text)[0], size, &got, nullptr) && got == size);
    CloseHandle(f);
    if (!ok) *error = "cannot be read";
    return ok;
}

} // namespace

// Options and users file are checked before any folder is filled or DLL loaded, so exit code 2
// leaves nothing to undo.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    OptionsResult parsed = parseOptions(args);
    if (!parsed.ok) {
        writeError(parsed.error);
        return 2;
    }
    const ConsoleOptions& options = parsed.options;
    if (options.help) {
        for (const char* const* line = kUsage; *line; ++line) writeLine(*line);
        return 0;
    }

    // Shared by the steps below; each failing step fills it, and the last block prints it for
    // codes 4 and 5.
    std::string text, error;
    if (!readWholeFile(options.usersFile, &text, &error)) {
        writeError("users file " + options.usersFile + ": " + error + " (--users names another)");
        return 2;
    }
    UsersParseResult users = parseUsersFile(text);
    if (!users.ok) {
        writeError("users file " + options.usersFile + " " + users.error);
        return 2;
    }

    // With an engine chosen, both paths come from the prepared folder and the driver loaded is the
    // copy there. An empty logPath means there is no node library log to follow.
    std::string driverPath = options.driver, logPath;
    NodeFolder nodeFolder;
    if (options.engine != NodeEngine::None) {
        if (!prepareNodeFolder(options, &nodeFolder, &error)) {
            writeError(error);
            return 3;
        }
        driverPath = nodeFolder.driverPath;
        logPath = nodeFolder.logPath;
    } else {
        logPath = nodeLogBesideDriver(options.driver);
    }
    // The library writes its first lines when it loads: follow its log from before that.
    LogFollower nodeLog;
    if (!logPath.empty()) nodeLog.start(logPath);
    DriverLibrary driver;
    if (!driver.load(driverPath, &error)) {
        writeError(error);
        return 3;
    }
    NodeDemo demo;
    if (options.simDemoMs > 0 && !demo.enable(options.simDemoMs, &error)) {
        writeError(error);
        // This return skips the cleanup at the end of main, so the driver that was just loaded is
        // released here.
        driver.unload();
        return 3;
    }
    int code = 0;
    {
        // The host stands in a block of its own so that its window is destroyed before
        // driver.unload below; it holds a pointer to the driver. nodeLog is declared outside for
        // the same reason, since followLog keeps its address.
        ConsoleHost host(options, users.users, &driver);
        if (!host.createWindow(&error)) {
            code = 5;
        } else {
            writeTimedLine("users file " + options.usersFile + ": " + std::to_string(users.users.size()) + " users");
            for (const std::string& warning : startupWarnings(options, users.users.size())) writeTimedLine(warning);
            if (options.engine != NodeEngine::None) {
                writeTimedLine(engineDescription(options) + ": node library in " + nodeFolder.folder +
                               (nodeFolder.operatorsSettings
                                    ? ", over your own " + std::string(kNodeSettingsFile) +
                                          " there, used as it is (the console writes no settings into it)"
                                    : ", its settings written there"));
            }
            // Only possible now, since followLog sets a timer on the window made above. The
            // follower itself has been started earlier.
            if (!logPath.empty()) {
                host.followLog(&nodeLog);
                writeTimedLine("node library log " + logPath + " (shown here as node library lines)");
            } else if (options.engine != NodeEngine::None) {
                writeTimedLine("node library log: none (" + nodeFolder.folder + kNodeSettingsFile + " turns it off)");
            }
            if (options.simDemoMs > 0)
                writeTimedLine("simulated node library: demo on, a monitored frame every " +
                               std::to_string(options.simDemoMs) + " ms");
            // A failed open skips run, so no operator input is read, and the reason left in error
            // is printed below.
            if (!host.openPort(&error))
                code = 4;
            else
                code = host.run();
        }
        if (code == 4 || code == 5) writeError(error);
    }
    // Reached for every code set in the block above. The demo was enabled after the driver was
    // loaded, so it is switched off before the driver goes.
    demo.disable();
    driver.unload();
    return code;
}
