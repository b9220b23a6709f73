#include <windows.h>

#include <new>

#include "platform/append_file.h"

namespace plat {

struct AppendFile {
    HANDLE handle;
};

AppendFile* appendFileOpen(const char* path, long* size) {
    *size = 0;
    // Shared for deleting too: a console that follows the log must not keep the roll-over from
    // renaming it.
    HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    AppendFile* file = new (std::nothrow) AppendFile{h};
    if (!file) {
        CloseHandle(h);
        return nullptr;
    }
    LARGE_INTEGER bytes;
    if (GetFileSizeEx(h, &bytes)) *size = bytes.QuadPart > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<long>(bytes.QuadPart);
    return file;
}

bool appendFileWrite(AppendFile* file, const char* bytes, std::size_t count) {
    while (count > 0) {
        DWORD written = 0;
        const DWORD chunk = count > 0x10000 ? 0x10000 : static_cast<DWORD>(count);
        if (!WriteFile(file->handle, bytes, chunk, &written, nullptr) || written == 0) return false;
        bytes += written;
        count -= written;
    }
    return true;
}

void appendFileClose(AppendFile* file) {
    if (!file) return;
    CloseHandle(file->handle);
    delete file;
}

bool replaceFile(const char* from, const char* to) { return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0; }

} // namespace plat
