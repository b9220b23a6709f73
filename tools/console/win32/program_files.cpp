/*
 * Resolves file names against the folder of the running program, not the current folder, and notes
 * the places looked at for error messages. findProgramFile picks the way by isBareName; both
 * searches return "" when nothing is found and leave `tried` filled.
 */
#include "tools/console/win32/program_files.h"

#include <windows.h>

namespace kivconsole {

std::string programFolder() {
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    // A path too long for the buffer makes n equal to its size; it counts as no path, and the
    // folder is then "".
    std::string path(exe, n < sizeof exe ? n : 0);
    std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string fullPath(const std::string& path) {
    char buf[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    // When the buffer is too small, n is the size needed, and the path comes back unchanged.
    return n == 0 || n >= sizeof buf ? path : std::string(buf, n);
}

// The colon counts because "C:zel.dll" already names a drive.
bool isBareName(const std::string& name) { return name.find_first_of("\\/:") == std::string::npos; }

std::string findBesideProgram(const std::string& relative, std::vector<std::string>* tried) {
    const std::string here = programFolder();
    *tried = {fullPath(here + relative), fullPath(here + "..\\" + relative)};
    for (const std::string& path : *tried)
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
    return std::string();
}

std::string findProgramFile(const std::string& name, std::vector<std::string>* tried) {
    if (isBareName(name)) return findBesideProgram(name, tried);
    *tried = {fullPath(name)};
    return GetFileAttributesA(tried->front().c_str()) != INVALID_FILE_ATTRIBUTES ? tried->front() : std::string();
}

std::string placesText(const std::vector<std::string>& places) {
    std::string text;
    for (std::size_t i = 0; i < places.size(); ++i) text += (i == 0 ? "" : " or ") + places[i];
    return text;
}

} // namespace kivconsole
