// The telnet driver's port: its listening socket, worker thread and channel table.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "framework/driver_port.h"
#include "framework/status_report.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace ipgate {

enum TelnetState : int32_t {
    Free = 0,
    Connected = 1,
    Connecting = 2,
    AwaitCallsign = 3,
    AwaitPassword = 4,
};

constexpr int kLineBytes = 256;
constexpr int kRemoteCallBytes = 100; // 99 characters and the NUL

// One channel. Zeroing the whole record returns it to Free.
struct TelnetChannel {
    plat::Socket socket;
    int32_t state;            // TelnetState
    kiv::StatusMemory status; // lastPending, lastStateCode, hostTag
    int32_t attempts;
    int32_t transparent;
    int32_t readOnly;
    char localCall[kiv::kCallsignChars + 1];
    char remoteCall[kRemoteCallBytes];
    uint8_t line[kLineBytes];
    int32_t linePos;
};

// What the telnet driver adds to a DriverPort.
struct TelnetPortState {
    int32_t sendBufferSize = 0;
    plat::Socket con_sock = plat::kNoSocket;
    plat::ThreadHandle thread = nullptr;
    uint32_t threadId = 0;
    std::atomic<int32_t> running{0};
    TelnetChannel* channels = nullptr; // channelCount + 1 records

    plat::Waker* waker = nullptr;         // wakes the worker's wait
    std::atomic<bool> parkOnExit{false};  // unload: the worker parks instead of returning
    plat::Signal* workerLeft = nullptr;   // raised by the worker after its last pass
};

inline TelnetPortState* telnetState(kiv::DriverPort* port) {
    return static_cast<TelnetPortState*>(port->driverState);
}

// Send-buffer size assumed when the listening socket does not report its own.
constexpr int32_t kDefaultSendBufferSize = 8192;

int32_t openTelnetPort(int32_t portNumber, plat::Window window, const KivPortConfig* config);
int32_t closeTelnetPort(kiv::DriverPort* port, kiv::CloseMode mode);

// The worker thread's routine (one per open port).
uint32_t TelnetWorker(void* port);

} // namespace ipgate
