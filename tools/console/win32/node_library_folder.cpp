#include "tools/console/win32/node_library_folder.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "tools/console/node_engine_settings.h"
#include "tools/console/text_util.h"
#include "tools/console/win32/program_files.h"

namespace kivconsole {

namespace {

// The package keeps the node library for AGW engines and KISS TNCs in its agw folder.
const char kNodeLibrary[] = "agw\\zel32.dll";

std::string errorCode() { return " (error " + std::to_string(GetLastError()) + ")"; }

// What the folder has received so far, taken away again unless the folder is complete.
class FolderUnderConstruction {
public:
    FolderUnderConstruction(std::string dir, bool made) : dir_(std::move(dir)), made_(made) {}
    ~FolderUnderConstruction() {
        if (done_) return;
        for (const std::string& f : files_) DeleteFileA(f.c_str());
        if (made_) RemoveDirectoryA(dir_.c_str());
    }
    void added(const std::string& file) { files_.push_back(file); }
    void complete() { done_ = true; }

private:
    std::string dir_;
    bool made_;
    bool done_ = false;
    std::vector<std::string> files_;
};

bool copyInto(const std::string& from, const std::string& to, FolderUnderConstruction* folder, std::string* error) {
    if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) {
        *error = "cannot copy " + from + " to " + to + errorCode();
        return false;
    }
    folder->added(to);
    return true;
}

bool writeText(const std::string& path, const std::string& text, FolderUnderConstruction* folder, std::string* error) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) folder->added(path);
    DWORD written = 0;
    bool ok = f != INVALID_HANDLE_VALUE &&
              WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    if (!ok) *error = "cannot write " + path + errorCode();
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    return ok;
}

// The file's text; false when there is no such file.
bool readText(const std::string& path, std::string* text) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text->append(block, n);
    std::fclose(f);
    return true;
}

bool isAbsolute(const std::string& path) {
    return (!path.empty() && (path[0] == '\\' || path[0] == '/')) || (path.size() > 1 && path[1] == ':');
}

// The log that the settings text of the library in `folder` names, or "" when they turn it off.
std::string nodeLogIn(const std::string& folder, const std::string& settings) {
    const std::string log = nodeLogFileName(settings);
    return log.empty() || isAbsolute(log) ? log : folder + log;
}

} // namespace

bool prepareNodeFolder(const ConsoleOptions& options, NodeFolder* out, std::string* error) {
    // Both sources first: a file that is not there leaves nothing behind.
    std::vector<std::string> tried;
    const std::string driver = findProgramFile(options.driver, &tried);
    if (driver.empty()) {
        *error = "cannot find the driver " + placesText(tried);
        return false;
    }
    const std::string library = findBesideProgram(kNodeLibrary, &tried);
    if (library.empty()) {
        *error = "cannot find the node library " + placesText(tried);
        return false;
    }

    std::string dir = fullPath(options.engineFolder.empty() ? programFolder() + defaultNodeFolderName(options)
                                                            : options.engineFolder);
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    bool made = CreateDirectoryA(dir.c_str(), nullptr) != 0;
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) {
        *error = "cannot make the folder " + dir + errorCode();
        return false;
    }
    FolderUnderConstruction building(dir, made);
    const std::string driverName = driver.substr(driver.find_last_of("\\/") + 1);
    // A zel32.ini that the console did not write is the operator's: used as it is, never
    // replaced.
    std::string settings;
    const bool operators = readText(dir + kNodeSettingsFile, &settings) && !isConsolesSettings(settings);
    if (!operators) settings = nodeSettingsText(options);
    if (!copyInto(driver, dir + driverName, &building, error) ||
        !copyInto(library, dir + "zel32.dll", &building, error) ||
        (!operators && !writeText(dir + kNodeSettingsFile, settings, &building, error)))
        return false;
    building.complete();
    out->folder = dir;
    out->driverPath = dir + driverName;
    out->operatorsSettings = operators;
    out->logPath = nodeLogIn(dir, settings);
    return true;
}

std::string nodeLogBesideDriver(const std::string& driver) {
    if (isBareName(driver)) return std::string();
    std::vector<std::string> tried;
    const std::string path = findProgramFile(driver, &tried);
    const std::size_t slash = path.find_last_of("\\/");
    if (path.empty() || !equalsIgnoreCase(path.substr(slash + 1), "zel.dll")) return std::string();
    const std::string folder = fullPath(path.substr(0, slash + 1));
    std::string settings;
    readText(folder + kNodeSettingsFile, &settings); // none: the library's defaults
    return nodeLogIn(folder, settings);
}

} // namespace kivconsole
