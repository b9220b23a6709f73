#include "tools/console/win32/driver_library.h"

namespace kivconsole {

namespace {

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

std::string besideExecutable(const std::string& name) {
    if (name.find_first_of("\\/:") != std::string::npos) return name;
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    if (n == 0 || n >= sizeof exe) return name;
    std::string dir(exe, n);
    std::size_t slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? name : dir.substr(0, slash + 1) + name;
}

std::string fullPath(const std::string& path) {
    char buf[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    return n == 0 || n >= sizeof buf ? path : std::string(buf, n);
}

template <typename Function>
bool bindExport(HMODULE module, const char* name, Function* slot, const char** missing) {
    *slot = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!*slot) *missing = name;
    return *slot != nullptr;
}

} // namespace

bool DriverLibrary::load(const std::string& name, std::string* error) {
    path = fullPath(besideExecutable(name));
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        *error = "cannot load driver " + path + ": no such file";
        return false;
    }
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
