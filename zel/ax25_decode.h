// Monitored AX.25 frames into readable texts: one MonitorBuffer (as GetRaw fills it) becomes a
// KivFrameHeader and the place of the frame's information bytes. Pure code: no node library,
// no platform calls, no allocation.
//
// How the node driver runs a pass on a monitor message (bit 1 of the node message) for a stream:
//
//   for (;;) {
//       uint8_t buffer[kMonitorBufferSize];
//       int32_t length = 0, waiting = 0;
//       GetRaw(stream, buffer, &length, &waiting);
//       KivFrameHeader header;                  // decodeMonitorFrame zeroes it
//       int32_t offset = 0, count = 0;
//       DriverPort* port = first port of the registry;
//       if (!decodeMonitorFrame(buffer, length, &header, &offset, &count,
//                               port ? the port's LinkModes : nullptr))
//           break;                              // a length test failed: drop the frame, leave
//                                               // the frames still waiting with the node
//       if (port) {                             // none: the frame is dropped
//           header.port = port->portNumber;
//           if (auto* copy = (KivFrameHeader*)std::malloc(sizeof header)) {  // none: dropped
//               *copy = header;
//               kiv::pushEvent(port, 0, KIV_KIND_UNPROTO, buffer + offset, count, copy);
//           }                                   // pushEvent refuses more than 256 bytes
//       }
//       if (waiting <= 0) break;
//   }
//
// decodeMonitorFrame bounds a length above kMonitorBufferSize itself, so the loop above may hand
// it GetRaw's length as reported.
#pragma once
#include <cstdint>

#include "kivdrv.h"
#include "zel/ax25_link_modes.h"

namespace zel::ax25 {

// The buffer handed to GetRaw; the node library writes no more than this.
constexpr int32_t kMonitorBufferSize = 500;

// Where the frame starts in a MonitorBuffer: 4 bytes not read, the node port byte, 2 bytes not
// read, then the destination address.
constexpr int32_t kMonitorPortOffset = 4;
constexpr int32_t kMonitorFrameOffset = 7;

// Decodes one seven-byte address into its callsign text: the letters and digits of the six
// character bytes, then "-" and the SSID when it is not 0 ("-1" to "-15"). Writes at most nine
// characters and a NUL into text (10 bytes). Returns the SSID byte (byte 6), whose bit 0 is the
// extension bit and bit 7 the command/response or has-been-repeated bit.
uint8_t decodeCallsign(const uint8_t addr[7], char* text);

// Decodes one monitored frame. buffer holds at least min(length, kMonitorBufferSize) bytes;
// nothing beyond that is read. out is zeroed first, then filled: portText, source, destination,
// via, control, pid and ui (port is the caller's to set). On success *infoOffset and *infoLength
// give the information bytes inside buffer (length 0 to 478). Returns false when the frame is too
// short for its addresses, a digipeater, its control field or its PID; then the frame is to be
// dropped and the pass ended, *infoOffset and *infoLength are 0, and out holds nothing of use.
//
// via lists the digipeaters, each as its callsign, "*" on the last one that has repeated the
// frame, and a blank. A digipeater whose address holds no letter or digit leaves no trace. When an
// entry no longer fits in via's 81 characters, it and every later entry are left out (the frame
// itself is still decoded and delivered): via never holds a partial callsign.
//
// Control fields: U frames have one byte (UI, DM, SABM, SABME, DISC, UA, FRMR, XID, TEST; any
// other leaves only the marker). I and S frames have one byte (N(R) and N(S) modulo 8: "I12",
// "RR3") unless their link runs modulo 128, then two ("I12.100", "RR127", "SREJ5"; the
// poll/final bit from the second byte). links, when given, is the history that tells: it is
// read and updated with every frame (see ax25_link_modes.h). Without it, and for a link it does
// not hold, an S frame with exactly one byte after its control byte is read as two-byte (S
// frames carry no information); with it, that also marks the link.
bool decodeMonitorFrame(const uint8_t* buffer, int32_t length, KivFrameHeader* out, int32_t* infoOffset,
                        int32_t* infoLength, LinkModes* links = nullptr);

} // namespace zel::ax25
