/*
 * Builds the folder from which the driver is loaded when an AGW engine is used. Both source files
 * are located first; then the folder is made or reused, the two libraries are copied and the
 * settings text is written. A guard object is told of the files as they appear, and its destructor
 * deletes them unless the work was marked complete. The caller's folder and driver path are set
 * after that mark, so a failed attempt leaves them untouched.
 */
#include "tools/console/win32/agw_node_folder.h"

#include <windows.h>

#include <vector>

#include "tools/console/agw_settings.h"
#include "tools/console/win32/program_files.h"

namespace kivconsole {

namespace {

const char kAgwLibrary[] = "agw\\zel32.dll";

// Reads the thread's last error, so it has to run before another Windows call replaces that value.
std::string errorCode() { return " (error " + std::to_string(GetLastError()) + ")"; }

// What the folder has received so far, taken away again unless the folder is complete.
class FolderUnderConstruction {
public:
    FolderUnderConstruction(std::string dir, bool made) : dir_(std::move(dir)), made_(made) {}
    ~FolderUnderConstruction() {
        if (done_) return;
        // The files go first, because RemoveDirectoryA refuses a folder that is not empty. A
        // folder that was there before the attempt stays.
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
    // FALSE lets the copy replace a file of the same name, for example one from an earlier run.
    if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) {
        *error = "cannot copy " + from + " to " + to + errorCode();
        return false;
    }
    folder->added(to);
    return true;
}

bool writeText(const std::string& path, const std::string& text, FolderUnderConstruction* folder, std::string* error) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Recorded once the file exists, before the write, so that a half-written file is taken away
    // too.
    if (f != INVALID_HANDLE_VALUE) folder->added(path);
    DWORD written = 0;
    bool ok = f != INVALID_HANDLE_VALUE &&
              WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    // The error text is built before CloseHandle, which could change the last error.
    if (!ok) *error = "cannot write " + path + errorCode();
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    return ok;
}

} // namespace

bool prepareAgwNodeFolder(const ConsoleOptions& options, std::string* folder, std::string* driverPath,
                          std::string* error) {
    // Both sources first: a file that is not there leaves nothing behind.
    std::vector<std::string> tried;
    const std::string driver = findProgramFile(options.driver, &tried);
    if (driver.empty()) {
        *error = "cannot find the driver " + placesText(tried);
        return false;
    }
    const std::string library = findBesideProgram(kAgwLibrary, &tried);
    if (library.empty()) {
        *error = "cannot find the AGW node library " + placesText(tried);
        return false;
    }

    std::string dir =
        fullPath(options.agwFolder.empty() ? programFolder() + defaultAgwFolderName(options) : options.agwFolder);
    // File names are appended directly to this path below, so it must end in a separator.
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    bool made = CreateDirectoryA(dir.c_str(), nullptr) != 0;
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) {
        *error = "cannot make the folder " + dir + errorCode();
        return false;
    }
    FolderUnderConstruction building(dir, made);
    // For C:\kiv\zel.dll the last separator is at index 6 and the name starts at 7. Without a
    // separator npos + 1 wraps to 0 and the whole string is the name.
    const std::string driverName = driver.substr(driver.find_last_of("\\/") + 1);
    if (!copyInto(driver, dir + driverName, &building, error) ||
        !copyInto(library, dir + "zel32.dll", &building, error) ||
        !writeText(dir + kAgwSettingsFile, agwSettingsText(options), &building, error))
        return false;
    building.complete();
    *folder = dir;
    *driverPath = dir + driverName;
    return true;
}

} // namespace kivconsole
