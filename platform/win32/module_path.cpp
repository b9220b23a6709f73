// Win32 implementation of platform/module_path.h.
#include <windows.h>

#include "platform/module_path.h"

namespace plat {

std::string thisModuleFolder() {
    HMODULE self = nullptr;
    // The address of this function names the module it was linked into, a DLL or the program.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&thisModuleFolder), &self))
        return std::string();
    char path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::string(); // failed or cut: no folder to trust
    std::string folder(path, n);
    std::string::size_type slash = folder.find_last_of("\\/");
    if (slash == std::string::npos) return std::string();
    folder.resize(slash + 1);
    return folder;
}

} // namespace plat
