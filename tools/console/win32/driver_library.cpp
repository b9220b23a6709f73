/*
 * Turns a driver name into a loaded module with its exports bound, or into one line that tells why
 * not. load finds the file through findProgramFile, loads it and fills the function pointers one
 * by one; when an export is absent it calls unload, so no half-bound library stays behind. The
 * pointers lead into the module, so they may not be called after unload.
 */
#include "tools/console/win32/driver_library.h"

#include "tools/console/win32/program_files.h"

namespace kivconsole {

namespace {

// The system's text ends in a full stop and a line break, trimmed here so that the number can
// follow: code 5 gives "Access is denied (error 5)" on an English system. A code without a text
// gives n = 0 and "Windows error (error N)".
std::string systemErrorText(DWORD code) {
    char buf[256] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf, nullptr);
    std::string text(buf, n);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) text = "Windows error";
    return text + " (error " + std::to_string(code) + ")";
}

// Writes `missing` only on failure. The || chain in load stops at the first failure, so the
// message names the first absent export.
template <typename Function>
bool bindExport(HMODULE module, const char* name, Function* slot, const char** missing) {
    *slot = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!*slot) *missing = name;
    return *slot != nullptr;
}

} // namespace

bool DriverLibrary::load(const std::string& name, std::string* error) {
    std::vector<std::string> tried;
    path = findProgramFile(name, &tried);
    if (path.empty()) {
        // Even after a failure `path` names a place, the first one tried; findProgramFile puts at
        // least one into `tried`.
        path = tried.front();
        *error = "cannot load driver " + placesText(tried) + ": no such file";
        return false;
    }
    // This flag is defined for absolute paths only, which is why the name went through fullPath.
    module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        *error = "cannot load driver " + path + ": " + systemErrorText(GetLastError()) +
                 " (a DLL that it needs may be missing)";
        return false;
    }
    const char* missing = nullptr;
    if (!bindExport(module, "OpenKivDriver", &open, &missing) ||
        !bindExport(module, "CloseKivDriver", &close, &missing) ||
        !bindExport(module, "ReadKivDriver", &read, &missing) ||
        !bindExport(module, "WriteKivDriver", &write, &missing) ||
        !bindExport(module, "StatKivDriver", &stat, &missing)) {
        *error = path + " is not a KIV driver: it has no export " + missing;
        unload();
        return false;
    }
    return true;
}

void DriverLibrary::unload() {
    if (module) FreeLibrary(module);
    module = nullptr;
    open = nullptr;
    close = nullptr;
    read = nullptr;
    write = nullptr;
    stat = nullptr;
}

} // namespace kivconsole
