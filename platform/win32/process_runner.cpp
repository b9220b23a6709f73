// Win32 implementation of platform/process_runner.h.
#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <mutex>

#include "platform/process_runner.h"
#include "platform/win32/process_runner_seams.h"

namespace plat {

namespace {

HANDLE handleOf(const CaptureFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

// A child started with inherited handles gets every handle of this process that is
// inheritable at that moment, another call's capture file included, and a child that holds
// a capture file keeps it from being deleted. So a capture file is inheritable only while
// its own child is being started, under a lock that all calls share, and where the system
// can name the handles a child gets (Vista on; Wine too), the child gets that file alone.
std::mutex startLock;
std::atomic<bool> handleListAllowed{true};

// How long a capture file's name may take to go after the last handle we know of is closed.
constexpr DWORD kCaptureFileGraceMs = 2000;

using InitializeAttributeList = BOOL(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, PSIZE_T);
using UpdateAttribute = BOOL(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T, PVOID, PSIZE_T);
using DeleteAttributeList = VOID(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST);

// The attribute-list calls, looked up at run time so that the library still loads on systems
// without them.
struct AttributeCalls {
    InitializeAttributeList initialize = nullptr;
    UpdateAttribute update = nullptr;
    DeleteAttributeList remove = nullptr;
};

AttributeCalls attributeCalls() {
    AttributeCalls calls;
    if (!handleListAllowed) return calls;
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return calls;
    calls.initialize = reinterpret_cast<InitializeAttributeList>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "InitializeProcThreadAttributeList")));
    calls.update =
        reinterpret_cast<UpdateAttribute>(reinterpret_cast<void*>(GetProcAddress(kernel, "UpdateProcThreadAttribute")));
    calls.remove = reinterpret_cast<DeleteAttributeList>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "DeleteProcThreadAttributeList")));
    if (!calls.initialize || !calls.update || !calls.remove) calls = AttributeCalls{};
    return calls;
}

// An attribute list naming the one handle a child may inherit; empty when the system has no
// such lists or building one failed, and the child then inherits what is inheritable.
class InheritList {
public:
    explicit InheritList(HANDLE* handle) {
        calls_ = attributeCalls();
        if (!calls_.initialize) return;
        SIZE_T size = 0;
        calls_.initialize(nullptr, 1, 0, &size);
        if (size == 0) return;
        storage_ = HeapAlloc(GetProcessHeap(), 0, size);
        if (!storage_) return;
        auto* list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_);
        if (!calls_.initialize(list, 1, 0, &size)) return;
        initialized_ = true;
        if (calls_.update(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handle, sizeof(HANDLE), nullptr, nullptr))
            list_ = list;
    }
    ~InheritList() {
        if (initialized_) calls_.remove(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_));
        if (storage_) HeapFree(GetProcessHeap(), 0, storage_);
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    AttributeCalls calls_;
    void* storage_ = nullptr;
    bool initialized_ = false;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

bool captureFileGone(const char* name) {
    if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) return false;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

} // namespace

void allowHandleListForTests(bool allowed) { handleListAllowed = allowed; }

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
    // Deleted by the system when the last handle to it closes, the handle a child inherited
    // included: a program that leaves a process of its own running cannot keep the file for
    // good. Shared for deletion so that it can also be deleted by name while that child lives.
    HANDLE h = CreateFileA(file.name, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileA(file.name);
        return false;
    }
    file.handle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool runHiddenToEnd(char* commandLine, CaptureFile& file, std::uint32_t& exitCode) {
    HANDLE output = handleOf(file);
    STARTUPINFOEXA si{};
    si.StartupInfo.cb = sizeof(STARTUPINFOA);
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = nullptr;
    si.StartupInfo.hStdOutput = output;
    si.StartupInfo.hStdError = nullptr;
    PROCESS_INFORMATION pi{};
    BOOL started;
    {
        std::lock_guard<std::mutex> hold(startLock);
        InheritList inherit(&output);
        DWORD flags = CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS;
        if (inherit.list()) {
            si.StartupInfo.cb = sizeof(si);
            si.lpAttributeList = inherit.list();
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
        if (!SetHandleInformation(output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return false;
        // The process and thread handles are not inheritable: no other child needs them.
        started =
            CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si.StartupInfo, &pi);
        SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    }
    if (!started) return false;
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
    // Ours was the last handle in the common case, and the file is gone already. The ended
    // interpreter's handle may still be open for a few milliseconds (Wine releases it a little
    // after the wait returns): delete by name too, and give the name a short while to go.
    // A process the program left running holds the file longer; the system deletes it when
    // that process ends.
    if (captureFileGone(file.name)) return;
    DeleteFileA(file.name);
    const DWORD start = GetTickCount();
    while (!captureFileGone(file.name) && GetTickCount() - start < kCaptureFileGraceMs) Sleep(1);
}

} // namespace plat
