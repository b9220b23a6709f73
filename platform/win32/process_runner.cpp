// Win32 implementation of platform/process_runner.h.
#include <windows.h>
#include <shlwapi.h>

#include "platform/process_runner.h"

namespace plat {

namespace {

// One record serves the file, the new process and its first thread: inheritable, no
// security descriptor.
SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof(sa);
    sa.lpSecurityDescriptor = nullptr;
    sa.bInheritHandle = TRUE;
    return sa;
}

HANDLE handleOf(const CaptureFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

} // namespace

bool pathExists(const char* path) { return PathFileExistsA(path) != FALSE; }

bool readEnvironmentText(const char* name, char* out, std::size_t size) {
    DWORD n = GetEnvironmentVariableA(name, out, static_cast<DWORD>(size));
    // 0: unset or empty; n >= size: the value would need n bytes and out is left undefined.
    return n != 0 && n < size;
}

bool openCaptureFile(CaptureFile& file) {
    char folder[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, folder);
    if (n == 0 || n >= MAX_PATH) return false;
    if (GetTempFileNameA(folder, "KIV", 0, file.name) == 0) return false;
    SECURITY_ATTRIBUTES sa = inheritable();
    HANDLE h = CreateFileA(file.name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileA(file.name);
        return false;
    }
    file.handle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool runHiddenToEnd(char* commandLine, CaptureFile& file, std::uint32_t& exitCode) {
    SECURITY_ATTRIBUTES sa = inheritable();
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = nullptr;
    si.hStdOutput = handleOf(file);
    si.hStdError = nullptr;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, commandLine, &sa, &sa, TRUE, CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &si, &pi))
        return false;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) exitCode = code;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return true;
}

std::uint32_t readCaptureFile(CaptureFile& file, char* out, std::uint32_t size) {
    HANDLE h = handleOf(file);
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    std::uint32_t total = 0;
    while (total < size) {
        DWORD got = 0;
        if (!ReadFile(h, out + total, size - total, &got, nullptr) || got == 0) break;
        total += got;
    }
    return total;
}

void discardCaptureFile(CaptureFile& file) {
    CloseHandle(handleOf(file));
    // The file is not shared for deletion, so it cannot go while any handle to it is open.
    // The interpreter has ended, but under Wine its handles are released a few milliseconds
    // after the wait returns (seen on every few runs); a program that leaves a process of its
    // own running holds it longer. Retry for up to two seconds rather than leave it behind.
    const DWORD start = GetTickCount();
    while (!DeleteFileA(file.name)) {
        DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return;
        if (GetTickCount() - start > 2000) return;
        Sleep(1);
    }
}

} // namespace plat
