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

bool signalWaitServingMessagesFor(Signal* signal, int timeoutMs) {
    const DWORD end = GetTickCount() + static_cast<DWORD>(timeoutMs);
    for (;;) {
        const DWORD now = GetTickCount();
        const DWORD left = static_cast<LONG>(end - now) > 0 ? end - now : 0;
        DWORD rc = MsgWaitForMultipleObjects(1, &signal->event, FALSE, left, QS_SENDMESSAGE);
        if (rc == WAIT_OBJECT_0) return true;
        if (rc != WAIT_OBJECT_0 + 1) return false; // timed out or failed
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

static_assert(sizeof(void*) == 4, "raiseAndPark builds a 32-bit stdcall frame");

void raiseAndPark(Signal* signal) {
    // SignalObjectAndWait(event, this thread, INFINITE, alertable) raises the signal and waits in
    // one call, and it is entered with ExitThread as its return address (and 0 as ExitThread's
    // argument): however the wait ends, by the exit that endParkedThread queues or by anything
    // else, the thread goes on into ExitThread, never back into the library, which is gone by
    // then. Both addresses come from the import table: a look-up now would wait for the loader
    // lock, which the unloading thread holds.
    void* signalAndWait = reinterpret_cast<void*>(&SignalObjectAndWait);
    void* exitThread = reinterpret_cast<void*>(&ExitThread);
    asm volatile("pushl $0\n\t"  // ExitThread's exit code
                 "pushl $0\n\t"  // ExitThread's return address, never used
                 "pushl $1\n\t"  // alertable
                 "pushl $-1\n\t" // INFINITE
                 "pushl $-2\n\t" // GetCurrentThread(): a thread never ends while it waits for itself
                 "pushl %0\n\t"  // the signal
                 "pushl %1\n\t"  // where SignalObjectAndWait returns to
                 "jmp *%2"
                 :
                 : "r"(signal->event), "r"(exitThread), "r"(signalAndWait)
                 : "memory");
    __builtin_unreachable();
}

void endParkedThread(ThreadHandle thread) {
    if (!thread) return;
    HANDLE h = static_cast<HANDLE>(thread);
    // ExitThread itself, run inside the parked wait (kernel32's, from the import table, so
    // nothing of the library runs): the thread ends by itself once the loader lock is free, and
    // the system frees its stack. TerminateThread only if the exit cannot be queued: under Wine
    // that leaves the thread's stack behind, about 1 MB for every unload.
    auto exitThread = reinterpret_cast<PAPCFUNC>(reinterpret_cast<void*>(&ExitThread));
    if (!QueueUserAPC(exitThread, h, 0)) TerminateThread(h, 0);
    CloseHandle(h);
}

void sleepMs(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

} // namespace plat
