// The node driver's port: one port whose channels 1..N are node streams, the hidden window that
// receives the node's signals and the timer ticks, and the driver-wide values.
#pragma once
#include <cstdint>

#include "framework/driver_port.h"
#include "framework/status_report.h"
#include "platform/windowing.h"
#include "zel/ax25_link_modes.h"

namespace zel {

// One channel. Channel 0 is the port level and never holds a stream.
struct NodeChannel {
    int32_t stream;                         // 0 while the channel holds none
    int32_t state;                          // 1 while the node reports the session connected
    kiv::StatusMemory status;               // lastPending, lastStateCode, hostTag
    char callsign[kiv::kCallsignChars + 1]; // announced on a link ("*** Linked to %s\r")
};

// What the node driver adds to a DriverPort.
struct NodePortState {
    int32_t nodePort;        // default node port of unproto frames
    int32_t applicationMask; // given to SetAppl; parameter "A"
    int32_t monitorFlag;     // parameter "M": channel 1 re-registers with 130 while it is 1
    NodeChannel* channels;   // channelCount + 1 records
    ax25::LinkModes monitoredLinks; // which links the monitor reads modulo 128
};

inline NodePortState* nodeState(kiv::DriverPort* port) { return static_cast<NodePortState*>(port->driverState); }

// One of each for the loaded driver.
struct NodeDriverGlobals {
    plat::Window hiddenWindow = nullptr;
    uint32_t nodeMessage = 0; // "ZELWindowMessage"
};
NodeDriverGlobals& nodeGlobals();

constexpr const char* kWindowClassName = "kiv_zel";
constexpr std::uintptr_t kPollTimerId = 1;
constexpr uint32_t kPollPeriodMs = 1000;

// The open port, or null (the node driver holds at most one).
kiv::DriverPort* currentNodePort();

int32_t openNodePort(int32_t portNumber, plat::Window hostWindow, const KivPortConfig* config);
int32_t closeNodePort(kiv::DriverPort* port, kiv::CloseMode mode);

void reregisterChannel(kiv::DriverPort* port, int32_t channel);

} // namespace zel
