/*
 * Builds the INI text that gives the node library its engine, callsign and log file, and a default
 * folder name that differs for each engine port.
 */
#include "tools/console/agw_settings.h"

namespace kivconsole {

std::string agwSettingsText(const ConsoleOptions& options) {
    return std::string("; Written by kivconsole --agw each time it starts.\r\n") +
           "[engine]\r\nhost = " + options.agwHost + "\r\nport = " + std::to_string(options.agwPort) +
           "\r\n\r\n[node]\r\ncallsigns = " + options.callsign + "\r\n\r\n[log]\r\nfile = " + kAgwLogFile + "\r\n";
}

std::string defaultAgwFolderName(const ConsoleOptions& options) { return "agw-" + std::to_string(options.agwPort); }

} // namespace kivconsole
