// The settings file (zel32.ini) that the console writes beside its copy of the AGW node
// library for --agw: the engine's address, and the port's callsign as the call that takes
// incoming connects. The library's log goes beside it.
#pragma once
#include <string>

#include "tools/console/console_options.h"

namespace kivconsole {

constexpr const char* kAgwSettingsFile = "zel32.ini";
constexpr const char* kAgwLogFile = "zel32.log";

std::string agwSettingsText(const ConsoleOptions& options);
// The folder's name when --agw-folder is not given: agw-PORT, beside kivconsole.exe.
std::string defaultAgwFolderName(const ConsoleOptions& options);

} // namespace kivconsole
