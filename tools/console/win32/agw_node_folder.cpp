#include "tools/console/win32/agw_node_folder.h"

#include <windows.h>

#include "tools/console/agw_settings.h"

namespace kivconsole {

namespace {

std::string executableFolder() {
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string path(exe, n < sizeof exe ? n : 0);
    std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string fullPath(const std::string& path) {
    char buf[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    return n == 0 || n >= sizeof buf ? path : std::string(buf, n);
}

bool copyInto(const std::string& from, const std::string& to, std::string* error) {
    if (CopyFileA(from.c_str(), to.c_str(), FALSE)) return true;
    *error = "cannot copy " + from + " to " + to + " (error " + std::to_string(GetLastError()) + ")";
    return false;
}

} // namespace

bool prepareAgwNodeFolder(const ConsoleOptions& options, std::string* folder, std::string* driverPath,
                          std::string* error) {
    const std::string here = executableFolder();
    std::string dir = options.agwFolder.empty() ? here + defaultAgwFolderName(options) : options.agwFolder;
    dir = fullPath(dir);
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    if (!CreateDirectoryA(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *error = "cannot make the folder " + dir + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    std::string driver =
        options.driver.find_first_of("\\/:") == std::string::npos ? here + options.driver : options.driver;
    std::size_t slash = driver.find_last_of("\\/");
    std::string driverName = slash == std::string::npos ? driver : driver.substr(slash + 1);
    if (!copyInto(driver, dir + driverName, error) || !copyInto(here + "agw\\zel32.dll", dir + "zel32.dll", error))
        return false;

    std::string text = agwSettingsText(options);
    std::string ini = dir + kAgwSettingsFile;
    HANDLE f = CreateFileA(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    bool ok = f != INVALID_HANDLE_VALUE &&
              WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    if (!ok) {
        *error = "cannot write " + ini + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    *folder = dir;
    *driverPath = dir + driverName;
    return true;
}

} // namespace kivconsole
