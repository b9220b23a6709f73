// The telnet driver's port: its listening socket, worker thread and channel table.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/driver_port.h"
#include "framework/status_report.h"
#include "ipgate/login_limits.h"
#include "ipgate/network_settings.h"
#include "ipgate/output_queue.h"
#include "ipgate/telnet_dialogue.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace ipgate {

// The addresses of a link's name that are kept to be tried in turn.
constexpr int32_t kLinkAddresses = 8;

// One channel: the dialogue with its caller (TelnetDialogue, the worker's while a caller logs
// in or is connected) and the port's side of it. Zeroing the whole record returns it to Free.
struct TelnetChannel : TelnetDialogue {
    plat::Socket socket;
    kiv::StatusMemory status; // lastPending, lastStateCode, hostTag
    char localCall[kiv::kCallsignChars + 1];

    // Bookkeeping of the driver's own, zeroed with the rest of the record.
    uint32_t generation;    // names the connection held; 0 when Free; new for every connection
    int32_t reservedByHost; // a connect command is setting this Free channel up
    int32_t endUnreported;  // cleared, its "DISCONNECTED" not queued yet: no new caller takes it
    int64_t loginSince;     // steady-clock milliseconds when the caller was taken in
    int64_t outputSince;    // when the channel's output queue last took bytes or began to wait
    int64_t lastSentAt;     // when the socket last took bytes (either thread)
    // The socket's send-buffer size as last asked, and when. The system changes it only while
    // the connection carries data (or when someone sets it): asked when the channel gets its
    // socket, at most once a second while the channel sends, and otherwise once a minute
    // (the rule is in telnet_channels.cpp).
    int32_t sendBufferKnown; // 1 when sendBuffer holds an answer
    int32_t sendBuffer;
    int64_t sendBufferAskedAt;
    IpAddress peerAddress; // the caller's address; none (all zero) for links
    int32_t badAnswer;     // 1 once the host turned down an answer of this login: ending the
                           // connection before admission counts one failed login
    // An outgoing link (Connecting): the addresses of its name still to try after the one under
    // way (linkTried to linkAddressCount - 1), its TCP port, when the attempt under way gives
    // way to the next address and when the link as a whole has failed.
    IpAddress linkAddresses[kLinkAddresses];
    int32_t linkAddressCount;
    int32_t linkTried;
    int32_t linkPort;
    int64_t attemptEndsAt;
    int64_t linkEndsAt;
};

// What the telnet driver adds to a DriverPort.
struct TelnetPortState {
    int32_t sendBufferSize = 0;
    plat::Socket con_sock = plat::kNoSocket;
    plat::ThreadHandle thread = nullptr;
    uint32_t threadId = 0;
    std::atomic<int32_t> running{0};
    TelnetChannel* channels = nullptr; // channelCount + 1 records

    // Guards every channel record, its output queue and toClose. Never held across a blocking
    // call (wait, receive, accept, connect, name look-up, the login request) nor an event push.
    // Channel sockets do not block, so sends happen under it: the bytes of both threads reach
    // a channel's socket in one order.
    std::mutex channelLock;
    // Keeps each status computation and its push together, so that reports reach the queue in
    // the order they were computed. Taken before channelLock, never the other way round.
    std::mutex statusLock;
    uint32_t lastGeneration = 0;
    // Per channel (index as in `channels`): what its socket has not taken yet.
    std::vector<OutputQueue> outputs;
    // Sockets that left their record while the worker may have been inside a call on them;
    // the worker closes them at the start of its next pass.
    std::vector<plat::Socket> toClose;

    // How long a channel's output may wait with nothing taken before the channel is ended, the
    // limit of a login (0: none), and how often the worker asks every channel's send-buffer size;
    // tests make them shorter.
    std::atomic<int32_t> sendTimeoutMs{30 * 1000};
    std::atomic<int32_t> loginTimeoutMs{LoginLimits().loginGraceSeconds * 1000};
    // How long an outgoing link may take to answer, its addresses together; 0: no limit of the
    // driver's own.
    std::atomic<int32_t> linkTimeoutMs{NetworkSettings().linkTimeoutSeconds * 1000};
    std::atomic<int32_t> sendBufferSweepMs{60 * 1000};
    // Set at open from ipgate.ini, before the worker starts; read-only from then on.
    LoginLimits limits;
    TelnetOptions telnetOptions = TelnetOptions::Answer;
    int32_t loginsInProgressBound = 1;
    bool holdsLog = false;
    FailedLogins failedLogins;                  // under channelLock: a login may end on either thread
    TurnedAway turnedAway;                      // the worker's alone
    std::vector<LoginInProgress> loginsScratch; // the worker's, under channelLock
    int32_t portNumber = 0;                     // the host's number of the port, for the log
    // False: the send-buffer size is asked at every status computation. Only the test that
    // shows the host sees the same reports either way turns it off.
    std::atomic<bool> sendBufferCache{true};

    plat::Waker* waker = nullptr;          // wakes the worker's wait
    std::atomic<bool> parkOnExit{false};   // unload: the worker parks instead of returning
    plat::Signal* workerLeft = nullptr;    // raised by the worker after its last pass
    plat::Signal* workerStarted = nullptr; // raised by the worker when it runs our code
};

inline TelnetPortState* telnetState(kiv::DriverPort* port) { return static_cast<TelnetPortState*>(port->driverState); }

// Send-buffer size assumed when the listening socket does not report its own.
constexpr int32_t kDefaultSendBufferSize = 8192;

// The most a channel's output queue holds. During the login it holds only echoes and prompts:
// a caller who does not read them is ended. Afterwards the host's bulk output may wait for a
// slow reader; a host that paces by the pending count stays well below.
constexpr size_t kLoginOutputBytes = 4 * 1024;
constexpr size_t kConnectedOutputBytes = 1024 * 1024;

int32_t openTelnetPort(int32_t portNumber, plat::Window window, const KivPortConfig* config);
int32_t closeTelnetPort(kiv::DriverPort* port, kiv::CloseMode mode);

// The worker thread's routine (one per open port).
uint32_t TelnetWorker(void* port);

} // namespace ipgate
