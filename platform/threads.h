// Worker threads of the drivers.
#pragma once
#include <cstdint>

namespace plat {

using ThreadHandle = void*;
using ThreadRoutine = std::uint32_t (*)(void* argument);

// Starts a thread with the default stack size, running at once. nullptr on failure.
ThreadHandle startThread(ThreadRoutine routine, void* argument, std::uint32_t* threadId);
// Waits without a time limit for the thread to end, then releases its handle. Messages sent
// to windows of the calling thread from other threads are answered meanwhile, so a worker
// blocked in a message sent to the host's window can finish its pass.
void joinThreadServingMessages(ThreadHandle thread);

// A one-shot signal between two threads.
struct Signal;
Signal* signalCreate();
void signalDestroy(Signal* signal);
void signalRaise(Signal* signal);
// Waits for the signal, answering sent messages meanwhile as joinThreadServingMessages does.
void signalWaitServingMessages(Signal* signal);
// The same with a time limit; true when the signal was raised in time.
bool signalWaitServingMessagesFor(Signal* signal, int timeoutMs);

// Where a thread may not be joined (inside the library's unload notification, under the
// loader lock), a worker raises `signal` and parks: once the signal is seen, the thread holds
// no lock and runs none of the library's code again. endParkedThread then makes it end by
// itself, without waiting for it: it leaves once the loader lock is free, and the system frees
// its stack as for any thread that ends.
[[noreturn]] void raiseAndPark(Signal* signal);
void endParkedThread(ThreadHandle thread);

void sleepMs(int milliseconds);

} // namespace plat
