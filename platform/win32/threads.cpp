// Win32 implementation of platform/threads.h.
#include <windows.h>

#include <new>

#include "platform/threads.h"

namespace plat {

namespace {
struct StartBlock {
    ThreadRoutine routine;
    void* argument;
};

DWORD WINAPI threadEntry(LPVOID p) {
    StartBlock block = *static_cast<StartBlock*>(p);
    delete static_cast<StartBlock*>(p);
    return block.routine(block.argument);
}

// Waits for a handle while delivering messages that other threads send to this thread's
// windows (PM_QS_SENDMESSAGE dispatches sent messages only; posted ones stay queued).
void waitServingSentMessages(HANDLE h) {
    for (;;) {
        DWORD rc = MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_SENDMESSAGE);
        if (rc == WAIT_OBJECT_0) return;
        if (rc == WAIT_OBJECT_0 + 1) {
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            continue;
        }
        // The wait itself failed (it should not): fall back to a plain wait.
        WaitForSingleObject(h, INFINITE);
        return;
    }
}
} // namespace

ThreadHandle startThread(ThreadRoutine routine, void* argument, std::uint32_t* threadId) {
    StartBlock* block = new (std::nothrow) StartBlock{routine, argument};
    if (!block) return nullptr;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, threadEntry, block, 0, &id);
    if (!h) {
        delete block;
        return nullptr;
    }
    if (threadId) *threadId = id;
    return h;
}

void joinThreadServingMessages(ThreadHandle thread) {
    if (!thread) return;
    waitServingSentMessages(static_cast<HANDLE>(thread));
    CloseHandle(static_cast<HANDLE>(thread));
}

struct Signal {
    HANDLE event;
};

Signal* signalCreate() {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!e) return nullptr;
    Signal* s = new (std::nothrow) Signal{e};
    if (!s) CloseHandle(e);
    return s;
}

void signalDestroy(Signal* signal) {
    if (!signal) return;
    CloseHandle(signal->event);
    delete signal;
}

void signalRaise(Signal* signal) { SetEvent(signal->event); }

void signalWaitServingMessages(Signal* signal) { waitServingSentMessages(signal->event); }

void raiseAndPark(Signal* signal) {
    // Raising and the alertable wait are one call, so the thread is in the system's code when
    // the signal is seen. A thread never ends while it waits for itself: only the exit that
    // endParkedThread queues ends this wait.
    for (;;) SignalObjectAndWait(signal->event, GetCurrentThread(), INFINITE, TRUE);
}

void endParkedThread(ThreadHandle thread) {
    if (!thread) return;
    HANDLE h = static_cast<HANDLE>(thread);
    // ExitThread itself, run inside the parked wait: the thread ends without returning into
    // the library (which is gone by then), as a thread that ends by itself, stack and all.
    // TerminateThread would leave its stack behind under Wine, about 1 MB for every unload.
    auto exitThread = reinterpret_cast<PAPCFUNC>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "ExitThread")));
    if (!exitThread || !QueueUserAPC(exitThread, h, 0)) TerminateThread(h, 0);
    CloseHandle(h);
}

void sleepMs(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

} // namespace plat
