// What the console tells the operator about the driver's answers, in the operator's words:
// results labelled by what they mean for the command given, the reason a port did not open,
// warnings about settings that let nobody in, and the line that reports an open port.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/console/console_options.h"

namespace kivconsole {

// Which driver the console runs, told by its version text (a renamed DLL keeps its text).
enum class DriverFamily { Telnet, Node, Unknown };
DriverFamily driverFamilyOf(const std::string& versionText);

enum class WriteKind { Data, Command, Unproto, Parameter };

// "1", or the result with what it means, e.g. "0 (callsign set; the node driver answers 0 to I)".
// `text` is the command or parameter text (Command, Parameter); `channel` and `channelCount`
// tell whether the channel exists.
std::string resultLabel(DriverFamily family, WriteKind kind, const std::string& text, int32_t channel,
                        int32_t channelCount, int32_t result);

// The reason line when OpenKivDriver gave `result`; `boxes` holds the driver's message boxes
// ("Socket: bind con_sock : ...").
std::string openFailureText(const ConsoleOptions& options, int32_t result, const std::string& boxes);

// Settings with which no caller can log in; one line each, empty when all is well.
std::vector<std::string> startupWarnings(const ConsoleOptions& options, std::size_t userCount);

// "port 1 open: PATH, tcp port 2323, 4 channels, callsign N0CALL": the settings the driver uses
// (the telnet driver has no node port, the node driver no TCP port).
std::string openLine(const ConsoleOptions& options, DriverFamily family, const std::string& driverPath);

} // namespace kivconsole
