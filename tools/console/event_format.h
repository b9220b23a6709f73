// One readable line per thing that happens between the console and its driver.
//
//   12:00:01.250 port 1 ch 2 COMMAND "(2) CONNECTED to K1ABC"
//   12:00:01.300 port 1 ch 2 DATA 6 "hello\r"
//   12:00:01.300 port 1 ch 2 STATUS pendingFrames=0 reserved1=0 stateCode=1 freeBuffers=500 hostTag=7 reserved2=0
//   12:00:02.000 port 1 ch 0 MONITOR fm K1ABC to CQ via RELAY* ctl UI^ pid F0 {port 1} "hi\r"
//   12:00:01.200 port 1 LOGIN callsign K1ABC -> 6 ask for the password
//   12:00:01.240 port 1 LOGIN password for K1ABC (not shown) -> 1 admit
//
// Bytes from the driver are shown escaped (\r \n \t \\ \" and \xNN for every other byte
// outside 0x20..0x7E), so that each event stays on one line whatever it holds.
#pragma once
#include <cstdint>
#include <string>

#include "kivdrv.h"
#include "tools/console/login_policy.h"
#include "tools/console/text_util.h"

namespace kivconsole {

struct ClockTime {
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

std::string timestamp(const ClockTime& t);               // "HH:MM:SS.mmm"
std::string quoted(const void* data, std::size_t count); // escapeBytes inside double quotes

// An event as ReadKivDriver delivered it. `header` is used for Unproto events only.
std::string formatEvent(int32_t port, int32_t kind, int32_t channel, const void* data, int32_t length,
                        const KivFrameHeader* header);
std::string formatStatus(const void* data, int32_t length);
// The monitor text of an Unproto event: "fm SRC to DST [via ...] ctl CTL pid PID PORTTEXT "info"".
std::string formatMonitor(const KivFrameHeader& header, const void* info, int32_t length);
std::string formatLogin(int32_t port, const LoginDecision& decision);

} // namespace kivconsole
