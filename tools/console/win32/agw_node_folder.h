// --agw: a folder of the console's own with copies of zel.dll and the AGW node library
// (agw\zel32.dll beside kivconsole.exe, or one folder up as in the package) and the settings for
// the chosen engine. Windows looks for a DLL's imports in the program's folder first, where the
// simulated zel32.dll sits; the console loads the driver with an altered search path, so the copy
// of zel.dll finds the zel32.dll beside it. Each console on its own engine gets a folder of its own.
#pragma once
#include <string>

#include "tools/console/console_options.h"

namespace kivconsole {

// Fills the folder; `driverPath` is the copy of the driver to load. On failure `error` holds one
// line and nothing of this attempt is left: not the copies, nor the folder when it was made now.
bool prepareAgwNodeFolder(const ConsoleOptions& options, std::string* folder, std::string* driverPath,
                          std::string* error);

} // namespace kivconsole
