// --agw and --kiss: a folder of the console's own with copies of zel.dll and the node library
// (agw\zel32.dll beside kivconsole.exe, or one folder up as in the package) and the settings for
// the chosen engine or TNC. Windows looks for a DLL's imports in the program's folder first, where
// the simulated zel32.dll sits; the console loads the driver with an altered search path, so the
// copy of zel.dll finds the zel32.dll beside it. Each console on its own engine gets a folder of
// its own.
#pragma once
#include <string>

#include "tools/console/console_options.h"

namespace kivconsole {

struct NodeFolder {
    std::string folder;             // with its trailing backslash
    std::string driverPath;         // the copy of the driver to load
    std::string logPath;            // the library's log; empty when the settings turn it off
    bool operatorsSettings = false; // the folder's zel32.ini is the operator's, used as it is
};

// Fills the folder. On failure `error` holds one line and nothing of this attempt is left: not
// the copies, nor the folder when it was made now.
bool prepareNodeFolder(const ConsoleOptions& options, NodeFolder* out, std::string* error);

// A zel.dll that the operator names in a folder (--driver FOLDER\zel.dll) runs over the zel32.dll
// there, whose log lies there too: its path, or "" for a bare name, another driver or a library
// whose settings turn its log off.
std::string nodeLogBesideDriver(const std::string& driver);

} // namespace kivconsole
