// The settings file (zel32.ini) that the console writes beside its copy of the node library for
// --agw and --kiss: the engine's or the TNC's address, and the port's callsign as the call that
// takes incoming connects. The library's log goes beside it. A zel32.ini that the console did not
// write (its first line is not the console's mark) is the operator's: the console never
// overwrites it.
#pragma once
#include <string>

#include "tools/console/console_options.h"

namespace kivconsole {

constexpr const char* kNodeSettingsFile = "zel32.ini";
constexpr const char* kNodeLogFile = "zel32.log";

std::string nodeSettingsText(const ConsoleOptions& options);
// Whether a zel32.ini's text is one the console wrote (and may write again).
bool isConsolesSettings(const std::string& text);
// The log that settings text names in [log] file: zel32.log unless it names another; empty when
// it turns the log off.
std::string nodeLogFileName(const std::string& settingsText);
// The folder's name when no folder option is given: agw-PORT, kiss-PORT or kiss-COMn, beside
// kivconsole.exe.
std::string defaultNodeFolderName(const ConsoleOptions& options);
// "AGW engine 127.0.0.1:8000", "KISS TNC 127.0.0.1:8001", "KISS TNC on COM3 at 9600 baud".
std::string engineDescription(const ConsoleOptions& options);

} // namespace kivconsole
