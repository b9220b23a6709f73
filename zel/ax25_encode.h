// Unconnected AX.25 frames from the host's KivFrameHeader: the UI frame that the node driver
// hands to SendRaw for an Unproto write. Pure code: no node library, no platform calls.
//
// How the node driver sends one (Unproto write with a header, count already checked 1..256):
//
//   uint8_t frame[kUnprotoBufferSize];
//   int32_t nodePort = 0;
//   int32_t length = buildUnprotoFrame(header, data, count, state->nodePort, frame, &nodePort);
//   if (length != kUnprotoRefused) SendRaw(nodePort, frame, length);
#pragma once
#include <cstddef>
#include <cstdint>

#include "kivdrv.h"

namespace zel::ax25 {

// The buffer handed to SendRaw: the bare frame from the destination address on.
constexpr int32_t kUnprotoBufferSize = 352;
// AX.25 carries at most eight digipeater addresses.
constexpr int32_t kMaxDigipeaters = 8;
// Information bytes sent at most; a write of 256 bytes sends the first 255.
constexpr int32_t kMaxUnprotoInfo = 255;
// buildUnprotoFrame's answer when nothing is to be sent.
constexpr int32_t kUnprotoRefused = 0;

// Encodes one callsign text into a seven-byte address. The callsign is the text's leading run of
// letters and digits, at most six, as they stand (no change of case), each shifted left by one;
// the other positions hold 0x40 (a blank). When the character after the callsign is "-", the SSID
// is the signed decimal number after it, AND 0x0F; otherwise 0. Byte 6 is (SSID | 0x30) << 1, plus
// 1 when last. Reads at most fieldSize bytes of text and stops at a NUL.
void encodeAddress(const char* text, size_t fieldSize, uint8_t out[7], bool last);

// Builds the UI frame for one Unproto write into out and returns its length
// (14 + 7 x digipeaters + 2 + information bytes), or kUnprotoRefused.
//
// The destination and source texts are read within their fields; via is split in place into
// tokens at blanks (the first blank after each token becomes a NUL; nothing outside via is
// written). A first token whose first four characters are "PORT" in any case selects the node
// port: the signed decimal number read from the token's sixth character on (0 when no digit is
// there), and is no digipeater. Otherwise *nodePort is defaultNodePort. Every other token is a
// digipeater address. Control 0x03 and PID 0xF0 follow, then the first min(count, 255) bytes of
// info.
//
// Refused (nothing to send): no header, a count outside 1..256 or no info, and more than
// kMaxDigipeaters digipeater tokens, which AX.25 cannot carry.
int32_t buildUnprotoFrame(KivFrameHeader* header, const uint8_t* info, int32_t count, int32_t defaultNodePort,
                          uint8_t out[kUnprotoBufferSize], int32_t* nodePort);

} // namespace zel::ax25
