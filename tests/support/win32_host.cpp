/*
 * Gives the Wine tests a handle count, import redirection, message box capture and a private copy
 * of a driver DLL. Capture builds on the redirection: a loaded module's MessageBoxA import is
 * pointed at a recorder, and the boxes gather in one process-wide list, behind a mutex, until they
 * are taken. A driver copy is built step by step in its constructor and counts as ready only if
 * each step succeeded; its destructor clears the folder away.
 */
#include "tests/support/win32_host.h"

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace testsupport {

long processHandles() {
    long open = 0;
    DWORD flags = 0;
    // Tries the values 4 to 0x3FFFC, 65535 in all; a handle with a higher value is not counted.
    for (uintptr_t h = 4; h < 0x40000; h += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) ++open;
    return open;
}

// Walks the module's import table in memory. The name table and the address table run in parallel,
// so the entry at which the name matches gives the slot to overwrite. Only calls that go through
// this module's table are redirected. Returns nullptr when nothing matches.
void* hookImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return nullptr;
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
        // DLL names are compared without regard to case, function names exactly.
        if (lstrcmpiA(reinterpret_cast<char*>(base + imp->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        auto* addrs = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++addrs) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) != 0) continue;
            DWORD old;
            // The address table may lie in a read-only page, so it is made writable for the change
            // and then gets its former protection back.
            VirtualProtect(&addrs->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            void* former = reinterpret_cast<void*>(addrs->u1.Function);
            addrs->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&addrs->u1.Function, sizeof(void*), old, &old);
            return former;
        }
    }
    return nullptr;
}

namespace {
std::mutex boxMutex;
std::vector<MessageBoxCapture::Box> capturedBoxes;
int WINAPI fakeMessageBox(HWND, LPCSTR text, LPCSTR title, UINT style) {
    std::lock_guard<std::mutex> g(boxMutex);
    // A std::string must not be built from a null pointer, so a missing text or title is stored as
    // "".
    capturedBoxes.push_back({text ? text : "", title ? title : "", style});
    // Answers as if OK had been pressed, so the driver goes on without waiting for anyone.
    return IDOK;
}
} // namespace

void MessageBoxCapture::install(HMODULE module) {
    hookImport(module, "user32.dll", "MessageBoxA", reinterpret_cast<void*>(&fakeMessageBox));
}

std::vector<MessageBoxCapture::Box> MessageBoxCapture::take() {
    std::lock_guard<std::mutex> g(boxMutex);
    auto boxes = capturedBoxes;
    capturedBoxes.clear();
    return boxes;
}

DriverCopy::DriverCopy(const char* dll, const char* settingsName, const std::string& settingsText) {
    char temp[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof temp, temp);
    // 0 means failure; a value as large as the buffer or larger means that the path did not fit.
    if (n == 0 || n >= sizeof temp) return;
    static std::atomic<int> serial{0};
    // The process id keeps parallel test processes apart and the serial the copies within one: the
    // first copy in process 1234 goes into kivdrv-1234-1.
    folder_ = std::string(temp) + "kivdrv-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    if (!CreateDirectoryA(folder_.c_str(), nullptr)) return;
    std::string name = dll;
    std::string::size_type slash = name.find_last_of("\\/");
    // Only the file name is kept: "out/ipgate.dll" is copied as "ipgate.dll".
    dll_ = folder_ + "\\" + (slash == std::string::npos ? name : name.substr(slash + 1));
    settings_ = folder_ + "\\" + settingsName;
    if (!CopyFileA(dll, dll_.c_str(), FALSE)) return;
    FILE* f = std::fopen(settings_.c_str(), "wb");
    if (!f) return;
    bool written = std::fputs(settingsText.c_str(), f) >= 0;
    // Buffered text may reach the disk only in fclose, so its result counts as much as that of
    // fputs.
    ready_ = std::fclose(f) == 0 && written;
}

DriverCopy::~DriverCopy() {
    if (folder_.empty()) return;
    // The copy, its settings and whatever the library wrote beside them (its log).
    WIN32_FIND_DATAA found;
    // RemoveDirectoryA takes only an empty folder, so the files go first. Windows does not delete
    // a DLL that is still loaded.
    HANDLE h = FindFirstFileA((folder_ + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (found.cFileName[0] != '.') DeleteFileA((folder_ + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    RemoveDirectoryA(folder_.c_str());
}

std::string DriverCopy::readBeside(const std::string& name) const {
    std::string text;
    FILE* f = folder_.empty() ? nullptr : std::fopen((folder_ + "\\" + name).c_str(), "rb");
    if (!f) return text;
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
    std::fclose(f);
    return text;
}

} // namespace testsupport
