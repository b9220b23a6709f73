// Win32 implementation of platform/version_info.h.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/version_info.h"

namespace plat {

// Copies the FileVersion string of one fixed string table in a file's version resource into the
// caller's buffer, using a temporary heap block. When it returns false, nothing has been written
// to out.
bool readFileVersionText(const char* fileName, char* out, std::size_t outSize) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(fileName, &handle);
    if (size == 0) return false;
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
    if (!block) return false;
    bool ok = false;
    if (GetFileVersionInfoA(fileName, 0, size, block)) {
        char* value = nullptr;
        UINT length = 0;
        if (VerQueryValueA(block, "\\StringFileInfo\\000004B0\\FileVersion", reinterpret_cast<void**>(&value),
                           &length) &&
            value && outSize > 0) {
            // The value lies inside the block; copy it out before the block goes.
            std::size_t n = std::strlen(value);
            // Longer text is cut to leave room for the terminator: with outSize 8, "10.0.1234"
            // gives n = 7 and out[7] = 0.
            if (n >= outSize) n = outSize - 1;
            std::memcpy(out, value, n);
            out[n] = 0;
            ok = true;
        }
    }
    HeapFree(GetProcessHeap(), 0, block);
    return ok;
}

} // namespace plat
