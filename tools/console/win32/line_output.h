// Writes the console's lines to standard output, each one at once, so that a program
// reading the pipe sees every line as it happens.
#pragma once
#include <string>

namespace kivconsole {

void writeLine(const std::string& line);      // as it stands
void writeTimedLine(const std::string& line); // after the local time stamp
void writeError(const std::string& line);     // "kivconsole: error: ..." to standard error

} // namespace kivconsole
