// pthread implementation of platform/threads.h for the native build.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/linux/fault_points.h"
#include "platform/threads.h"

namespace plat {

namespace {
// Runs each worker on a pthread and lets one thread wait for another through a mutex-guarded flag.
// startThread allocates a record that carries the routine and argument into threadEntry, and its
// address is the handle callers hold. That record stays alive until joinThreadServingMessages has
// joined the thread and deletes it, so a handle can be joined once only.
struct NativeThread {
    pthread_t thread;
    ThreadRoutine routine;
    void* argument;
};

void* threadEntry(void* p) {
    NativeThread* t = static_cast<NativeThread*>(p);
    t->routine(t->argument);
    return nullptr;
}

} // namespace

// The routine's return value is dropped in threadEntry, so results must travel through argument.
ThreadHandle startThread(ThreadRoutine routine, void* argument, std::uint32_t* threadId) {
    if (faultHere()) return nullptr;
    NativeThread* t = new (std::nothrow) NativeThread{{}, routine, argument};
    if (!t) return nullptr;
    if (pthread_create(&t->thread, nullptr, threadEntry, t) != 0) {
        delete t;
        return nullptr;
    }
    // Low 32 bits of the record's address, not a pthread id: 0x7f0012345678 gives 0x12345678.
    if (threadId) *threadId = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(t));
    return t;
}

void joinThreadServingMessages(ThreadHandle thread) {
    if (!thread) return;
    NativeThread* t = static_cast<NativeThread*>(thread);
    pthread_join(t->thread, nullptr);
    delete t;
}

struct Signal {
    std::mutex m;
    std::condition_variable cv;
    // Nothing here clears it, so a wait begun after the raise returns at once.
    bool raised = false;
};

Signal* signalCreate() { return faultHere() ? nullptr : new (std::nothrow) Signal; }
void signalDestroy(Signal* signal) { delete signal; }
void signalRaise(Signal* signal) {
    std::lock_guard<std::mutex> g(signal->m);
    signal->raised = true;
    // Notified under the lock: a waiter cannot leave its wait before this call is done.
    signal->cv.notify_all();
}
void signalWaitServingMessages(Signal* signal) {
    std::unique_lock<std::mutex> g(signal->m);
    signal->cv.wait(g, [&] { return signal->raised; });
}

bool signalWaitServingMessagesFor(Signal* signal, int timeoutMs) {
    std::unique_lock<std::mutex> g(signal->m);
    return signal->cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return signal->raised; });
}

void raiseAndPark(Signal* signal) {
    // Natively there is no loader lock: a parked thread simply ends, and endParkedThread joins it.
    signalRaise(signal);
    // signalRaise has returned by now, so the mutex is already released when the thread ends.
    pthread_exit(nullptr);
}

void endParkedThread(ThreadHandle thread) { joinThreadServingMessages(thread); }

void sleepMs(int milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); }

} // namespace plat
