/*
 * Reads what was appended to a log file, keeping its place as a byte offset. start puts the offset
 * at the file's end; each poll reads on from there and returns the lines that lines_ makes of the
 * bytes. The file is opened anew for each poll, so one that appears later is picked up.
 */
#include "tools/console/win32/log_follower.h"

#include <windows.h>

namespace kivconsole {

namespace {

// The library keeps the file open for writing: share it both ways.
HANDLE openShared(const std::string& path) {
    // Without FILE_SHARE_WRITE the open would fail while the writer has the file open.
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

void LogFollower::start(const std::string& path) {
    path_ = path;
    offset_ = 0;
    HANDLE f = openShared(path);
    if (f == INVALID_HANDLE_VALUE) return; // not there yet: all of it is new
    LARGE_INTEGER size;
    if (GetFileSizeEx(f, &size)) offset_ = static_cast<std::uint64_t>(size.QuadPart);
    CloseHandle(f);
}

std::vector<std::string> LogFollower::poll() {
    std::vector<std::string> lines;
    if (path_.empty()) return lines;
    HANDLE f = openShared(path_);
    if (f == INVALID_HANDLE_VALUE) return lines;
    LARGE_INTEGER size;
    if (GetFileSizeEx(f, &size)) {
        // With offset 5000 and a size of 1200, reading begins again at 0.
        if (static_cast<std::uint64_t>(size.QuadPart) < offset_) offset_ = 0; // the file was begun afresh
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset_);
        char buf[16384];
        DWORD got = 0;
        // Reads until no bytes are left, so text added meanwhile is taken as well.
        while (SetFilePointerEx(f, at, nullptr, FILE_BEGIN) && ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) {
            offset_ += got;
            at.QuadPart = static_cast<LONGLONG>(offset_);
            for (std::string& line : lines_.feed(buf, got)) lines.push_back(std::move(line));
        }
    }
    CloseHandle(f);
    return lines;
}

} // namespace kivconsole
