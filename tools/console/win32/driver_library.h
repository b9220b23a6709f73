// A driver DLL loaded by path, with its five exports.
#pragma once
#include <windows.h>

#include <string>

#include "kivdrv.h"

namespace kivconsole {

struct DriverLibrary {
    HMODULE module = nullptr;
    std::string path; // the full path that was loaded
    decltype(&OpenKivDriver) open = nullptr;
    decltype(&CloseKivDriver) close = nullptr;
    decltype(&ReadKivDriver) read = nullptr;
    decltype(&WriteKivDriver) write = nullptr;
    decltype(&StatKivDriver) stat = nullptr;

    // A bare file name is looked for beside kivconsole.exe, then in the folder above (the
    // package keeps the console in try\, the drivers one up). The DLLs that the driver needs
    // (zel.dll needs zel32.dll) are looked for beside the driver first. On failure `error`
    // holds one line.
    bool load(const std::string& name, std::string* error);
    void unload();
};

} // namespace kivconsole
