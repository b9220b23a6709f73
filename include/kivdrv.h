/*
 * kivdrv.h - what a mailbox host needs to load and drive the KIV plug-in libraries:
 *   ipgate.dll  telnet driver
 *   zel.dll     packet-radio node driver
 *   generic.dll external program runner
 *
 * This header stands alone: a host author needs nothing else from this project.
 * Every integer that crosses the boundary is 32 bits, little-endian, signed unless
 * said otherwise. Texts are single-byte and NUL-terminated.
 *
 * Calling convention: the libraries are built with __stdcall by default. A build made
 * with the C convention defines KIVAPI as __cdecl; a host for such a build defines
 * KIVAPI=__cdecl before including this header.
 */
#ifndef KIVDRV_H
#define KIVDRV_H

#include <stddef.h>
#include <stdint.h>

#ifndef KIVAPI
#define KIVAPI __stdcall
#endif

#ifdef __cplusplus
extern "C" {
#define KIV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KIV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Registered window message names. */
#define KIVDRV_NOTIFY_NAME "KIVDRV_NOTIFY"   /* posted to the host window for every queued event */
#define KIVDRV_REQUEST_NAME "KIVDRV_REQUEST" /* sent by ipgate to ask the host about a login */
#define ZEL_WINDOW_MESSAGE_NAME "ZELWindowMessage"

/*
 * KIVDRV_NOTIFY parameters:
 *   wParam  the event's MessageKind
 *   lParam  bits 16..31: low 16 bits of the channel; bits 0..15: low 16 bits of the host port number
 */
#define KIV_NOTIFY_CHANNEL(lparam) ((int16_t)(((uint32_t)(lparam) >> 16) & 0xFFFF))
#define KIV_NOTIFY_PORT(lparam) ((int16_t)((uint32_t)(lparam)&0xFFFF))

/* Kind of a write (host to driver) and of an event (driver to host). */
enum KivMessageKind {
    KIV_KIND_COMMAND = 11, /* command text / connection report text */
    KIV_KIND_DATA = 12,    /* bytes for / from a connected channel */
    KIV_KIND_UNPROTO = 13, /* unconnected frame with a KivFrameHeader (zel) */
    KIV_KIND_STATUS = 16   /* event only: a KivChannelStatus */
};

/* StatKivDriver request codes. */
enum KivStatRequest {
    KIV_STAT_MAX_FRAME = 2,        /* writes the integer 250 at buffer */
    KIV_STAT_COMMAND = 5,          /* buffer: command text for channel */
    KIV_STAT_COMMAND_ALT = 6,      /* as 5 */
    KIV_STAT_PORT_COMMAND = 7,     /* buffer: command text for channel 0 */
    KIV_STAT_PROBE = 12,           /* ipgate answers 1, zel 0 */
    KIV_STAT_PARAMETER = 19,       /* zel: "A <mask>" or "M <0|1>" */
    KIV_STAT_VERSION = 21          /* writes the version text into buffer */
};

/* Answers of the host to a KIVDRV_REQUEST (wParam 1, lParam = address of "CALL^password"
 * or "CALL^secret"). The same number means different things for the two requests. */
enum KivLoginAnswer {
    KIV_LOGIN_1 = 1, /* callsign: ask password;  password: admit */
    KIV_LOGIN_2 = 2, /* callsign: bad callsign;  password: refuse */
    KIV_LOGIN_3 = 3, /* callsign: ask password;  password: admit read-only */
    KIV_LOGIN_4 = 4, /* callsign: refuse;        password: refuse */
    KIV_LOGIN_5 = 5, /* callsign: ask password;  password: admit read-only */
    KIV_LOGIN_6 = 6  /* callsign: ask password;  password: bad password */
};

/* The record given to OpenKivDriver. Only the named fields are read; the rest of the
 * host's record, and its total size, are the host's own business. */
typedef struct KivPortConfig {
    int32_t hostReserved0;
    int32_t tcpPort;      /* ipgate: TCP port to listen on (low 16 bits) */
    int32_t channelCount; /* N: channels 1..N */
    int32_t hostReserved12;
    int32_t nodePort; /* zel: default node port for unproto frames */
    char callsign[10]; /* the port's callsign, at most 9 characters and a NUL */
} KivPortConfig;

#define KIV_PORTCONFIG_TCPPORT 4
#define KIV_PORTCONFIG_CHANNELCOUNT 8
#define KIV_PORTCONFIG_NODEPORT 16
#define KIV_PORTCONFIG_CALLSIGN 20

/* Data of a Status event (kind 16), 24 bytes. */
typedef struct KivChannelStatus {
    int32_t pendingFrames;
    int32_t reserved1;
    int32_t stateCode; /* 1 connected, 0 not */
    int32_t freeBuffers;
    int32_t hostTag; /* tag of the host's last Data write on the channel */
    int32_t reserved2;
} KivChannelStatus;

/* An unconnected frame: delivered with Unproto events, passed with Unproto writes. 144 bytes. */
typedef struct KivFrameHeader {
    int32_t port;        /* host port number */
    char source[10];     /* callsign text, e.g. "N0CALL-7" */
    char destination[10];
    char via[82];        /* digipeaters separated by blanks; "*" after the last repeater */
    char control[10];    /* control text and marker, e.g. "UI^", "I12+" */
    char portText[20];   /* "{port N}" */
    int32_t pid;         /* protocol identifier, 0 when the frame has none */
    int32_t ui;          /* 1 for a UI frame */
} KivFrameHeader;

#define KIV_EVENT_DATA_MAX 256 /* ReadKivDriver's data buffer must hold this many bytes */

KIV_STATIC_ASSERT(offsetof(KivPortConfig, tcpPort) == KIV_PORTCONFIG_TCPPORT, "PortConfig.tcpPort");
KIV_STATIC_ASSERT(offsetof(KivPortConfig, channelCount) == KIV_PORTCONFIG_CHANNELCOUNT,
                  "PortConfig.channelCount");
KIV_STATIC_ASSERT(offsetof(KivPortConfig, nodePort) == KIV_PORTCONFIG_NODEPORT, "PortConfig.nodePort");
KIV_STATIC_ASSERT(offsetof(KivPortConfig, callsign) == KIV_PORTCONFIG_CALLSIGN, "PortConfig.callsign");
KIV_STATIC_ASSERT(sizeof(KivChannelStatus) == 24, "ChannelStatus size");
KIV_STATIC_ASSERT(offsetof(KivChannelStatus, stateCode) == 8, "ChannelStatus.stateCode");
KIV_STATIC_ASSERT(offsetof(KivChannelStatus, freeBuffers) == 12, "ChannelStatus.freeBuffers");
KIV_STATIC_ASSERT(offsetof(KivChannelStatus, hostTag) == 16, "ChannelStatus.hostTag");
KIV_STATIC_ASSERT(offsetof(KivChannelStatus, reserved2) == 20, "ChannelStatus.reserved2");
KIV_STATIC_ASSERT(sizeof(KivFrameHeader) == 144, "FrameHeader size");
KIV_STATIC_ASSERT(offsetof(KivFrameHeader, source) == 4, "FrameHeader.source");
KIV_STATIC_ASSERT(offsetof(KivFrameHeader, destination) == 14, "FrameHeader.destination");
KIV_STATIC_ASSERT(offsetof(KivFrameHeader, via) == 24, "FrameHeader.via");
KIV_STATIC_ASSERT(offsetof(KivFrameHeader, control) == 106, "FrameHeader.control");
KIV_STATIC_ASSERT(offsetof(KivFrameHeader, portText) == 116, "FrameHeader.portText");
KIV_STATIC_ASSERT(offsetof(KivFrameHeader, pid) == 136, "FrameHeader.pid");
KIV_STATIC_ASSERT(offsetof(KivFrameHeader, ui) == 140, "FrameHeader.ui");

/*
 * Driver exports (ipgate.dll, zel.dll). Results: 1 done/delivered, 0 refused/failed/nothing.
 * window is the host's HWND (or NULL). zel acts on its one open port whatever number is given.
 */
int32_t KIVAPI OpenKivDriver(int32_t port, void* window, const KivPortConfig* config);
int32_t KIVAPI CloseKivDriver(int32_t port);
/* port: address of the host port number. data: 256 bytes. header: 144 bytes. */
int32_t KIVAPI ReadKivDriver(const int32_t* port, int32_t* kind, int32_t* channel, void* data,
                             int32_t* length, void* header);
/* extra: address of the 32-bit host tag (Data), of a KivFrameHeader (Unproto), ignored (Command). */
int32_t KIVAPI WriteKivDriver(int32_t port, int32_t kind, int32_t channel, const void* data, int32_t length,
                              void* extra);
int32_t KIVAPI StatKivDriver(int32_t port, int32_t request, int32_t channel, void* buffer, int32_t reserved);

/*
 * Program runner export (generic.dll). argv[0] names the program (looked up as .EXE, .COM,
 * .BAT, .CMD) and is advanced in place to its first "."; the output is copied into outbuf
 * (may be NULL). Result: exit code when below 255, otherwise -1; -1 on every failure.
 */
int32_t KIVAPI svc_main(int32_t argc, char** argv, char* outbuf, uint32_t outsize);

#ifdef __cplusplus
}
#endif

#endif /* KIVDRV_H */
