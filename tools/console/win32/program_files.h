// Where the console finds the files it runs: beside kivconsole.exe, or in the folder above it,
// as in the operator's package (try\kivconsole.exe, the DLLs one folder up).
#pragma once
#include <string>
#include <vector>

namespace kivconsole {

// The folder of kivconsole.exe, with its trailing backslash.
std::string programFolder();
std::string fullPath(const std::string& path);
// Whether `name` has no folder, drive or colon: such a name is looked for by findBesideProgram.
bool isBareName(const std::string& name);
// Looks for `relative` (a file name, or agw\zel32.dll) beside kivconsole.exe, then in the folder
// above. Returns the full path found, or "" with the places looked at in `tried`.
std::string findBesideProgram(const std::string& relative, std::vector<std::string>* tried);
// A bare name by findBesideProgram; any other path as it is (from the current folder).
std::string findProgramFile(const std::string& name, std::vector<std::string>* tried);
// "A or B", for a message.
std::string placesText(const std::vector<std::string>& places);

} // namespace kivconsole
