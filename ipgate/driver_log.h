// The telnet driver's log for the operator, ipgate.log unless ipgate.ini names another or none:
// refusals at accept, logins that ran out of time, channels ended for output their caller did not
// take, lines of ipgate.ini that were ignored. One file for every port of the library, one line
// per event with a local time stamp, bounded as the node library's log (1 MiB, then NAME.1).
// Never a password, never a caller's data.
#pragma once
#include <string>

namespace ipgate {

// Each open port that names a log holds it; the last one to let go closes the file. A port that
// names another file moves the log there.
void holdDriverLog(const std::string& path);
void releaseDriverLog();

// One line, when a log is open; nothing otherwise. Safe from any thread.
void driverLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lines for `path` whether or not a log is held (the ignored lines of ipgate.ini, which have a
// place to go even when the file names no log).
void driverLogTo(const std::string& path, const std::string& text);

} // namespace ipgate
