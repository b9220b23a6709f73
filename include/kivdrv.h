/*
 * kivdrv.h - what a mailbox host needs to load and drive the KIV plug-in libraries:
 *   ipgate.dll  telnet driver
 *   zel.dll     packet-radio node driver
 *   generic.dll external program runner
 *
 * This header is the whole contract: a host author needs nothing else from this project.
 * examples/minimal_host.c is a complete host written from it alone.
 *
 * Every integer that crosses the boundary is 32 bits, little-endian, signed unless said
 * otherwise. Texts that the host passes in are single-byte and NUL-terminated. The bytes of an
 * event are counted by their length and carry no NUL (see ReadKivDriver).
 *
 * Calling convention: the libraries are built with __stdcall by default. A build made with the
 * C convention defines KIVAPI as __cdecl; a host for such a build defines KIVAPI=__cdecl
 * before including this header.
 *
 * Compiles as C99, C11 and C++.
 */
#ifndef KIVDRV_H
#define KIVDRV_H

#include <stddef.h>
#include <stdint.h>

#ifndef KIVAPI
#define KIVAPI __stdcall
#endif

#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#define KIV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KIV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else /* C99, older C++: an array whose size is -1 when the condition fails */
#define KIV_STATIC_ASSERT_JOIN2(a, b) a##b
#define KIV_STATIC_ASSERT_JOIN(a, b) KIV_STATIC_ASSERT_JOIN2(a, b)
#define KIV_STATIC_ASSERT(cond, msg) typedef char KIV_STATIC_ASSERT_JOIN(kiv_static_assert_, __LINE__)[(cond) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Threads
 *
 * - Call the five driver exports from one thread at a time: the libraries keep their open
 *   ports without a lock. For zel.dll that thread is the one that opened the port, and it must
 *   run a message loop: the driver's hidden window gets the node's signals and a one-second
 *   timer through it, and the exports run there too. zel.dll has no thread of its own.
 * - ipgate.dll runs one worker thread per open port. It takes in callers, receives, runs the
 *   login dialogue, queues events and posts KIVDRV_NOTIFY, and sends KIVDRV_REQUEST (below).
 *   The host's thread meanwhile runs the exports: it sends, connects and disconnects.
 * - Calls that may wait on a message box: only ipgate's OpenKivDriver, which shows one titled
 *   "Socket" (no owner window) under a stop sign, returns when the operator has closed it,
 *   and then returns 0: the socket library does not start (or gives no version), or the TCP
 *   port cannot be bound (taken) or listened on. Lines of ipgate.ini that it cannot use are
 *   written to its log (ipgate.log beside the DLL unless ipgate.ini names another), never
 *   shown in a box.
 *   No other export of ipgate.dll, zel.dll or generic.dll shows a message box. A host that
 *   must not wait for a click watches for the box on its thread while OpenKivDriver runs.
 * - Other calls that wait:
 *     OpenKivDriver (ipgate)  waits a moment for the worker to start.
 *     CloseKivDriver (ipgate) waits for the worker to end its pass: about a second at most,
 *                             plus a login request that the host is answering.
 *     "C CALL HOST" (ipgate)  looks HOST up by name and waits for the answer.
 *     svc_main (generic)      waits until the program has ended.
 *   A Data write does not wait for the caller to read: what the socket cannot take waits in
 *   the channel's output queue (counted in pendingFrames, see KivChannelStatus).
 *   While ipgate's OpenKivDriver and CloseKivDriver wait, they deliver the messages that other
 *   threads send to the calling thread's windows (not the posted ones), so a login request is
 *   answered even then.
 *
 * Unloading a driver (FreeLibrary, or the end of the process) closes every port still open.
 */

/* Registered window message names (RegisterWindowMessageA). */
#define KIVDRV_NOTIFY_NAME "KIVDRV_NOTIFY"         /* posted to the host window for every queued event */
#define KIVDRV_REQUEST_NAME "KIVDRV_REQUEST"       /* sent by ipgate to ask the host about a login */
#define ZEL_WINDOW_MESSAGE_NAME "ZELWindowMessage" /* zel.dll's own, between node and driver */

/*
 * KIVDRV_NOTIFY, posted (never sent) after an event has been queued:
 *   wParam  the event's kind (KivMessageKind)
 *   lParam  bits 16..31: low 16 bits of the channel; bits 0..15: low 16 bits of the host port
 * Answer it by calling ReadKivDriver for that port. Events stay queued until read, so a host
 * that reads late, or reads until ReadKivDriver gives 0, loses nothing. With two threads
 * queueing, the notifications may arrive in another order than the events: take the kind and
 * channel from ReadKivDriver, not from the message.
 *
 * A port opened with a null window gets no notifications (poll ReadKivDriver instead) and no
 * login requests: the telnet driver then drops every caller after the callsign line.
 */
#define KIV_NOTIFY_CHANNEL(lparam) ((int16_t)(((uint32_t)(lparam) >> 16) & 0xFFFF))
#define KIV_NOTIFY_PORT(lparam) ((int16_t)((uint32_t)(lparam)&0xFFFF))

/*
 * KIVDRV_REQUEST, the telnet login. The port's worker thread sends it to the host window
 * (SendMessageA, not posted) and waits for the answer; every other channel of that port waits
 * meanwhile, so answer at once.
 *   wParam  1
 *   lParam  address of a NUL-terminated text, valid only during the call (copy what you keep):
 *             callsign request  "CALL^password"  CALL in upper case, then the literal word
 *             password request  "CALL^secret"    the password as the caller typed it
 *           The driver never sends a password request whose text equals a callsign request:
 *           a typed password that is the word "password" is refused by the driver itself.
 *   result  the window procedure's result: a KivCallsignAnswer or a KivPasswordAnswer.
 * The host must keep answering sent messages at all times, also while it is inside
 * CloseKivDriver for that port; while inside CloseKivDriver, answer without calling the
 * driver. A window that does not answer (DefWindowProc gives 0) refuses every caller.
 * A caller has five tries for the callsign and five for the password.
 */
enum KivCallsignAnswer {
    KIV_CALLSIGN_ASK_PASSWORD = 1, /* send "Password : " and wait for the password */
    KIV_CALLSIGN_BAD = 2,          /* "Invalid callsign" and ask again; the fifth closes */
    KIV_CALLSIGN_REFUSE = 4,       /* close the connection; so does any value outside 1..6 */
    /* 3, 5 and 6 ask for the password as 1 does. 6 is the cautious choice: to a password
       request it means "bad password", so a host that mistook one request for the other
       would never admit anyone with it. */
    KIV_CALLSIGN_ASK_PASSWORD_3 = 3,
    KIV_CALLSIGN_ASK_PASSWORD_5 = 5,
    KIV_CALLSIGN_ASK_PASSWORD_6 = 6
};

enum KivPasswordAnswer {
    KIV_PASSWORD_ADMIT = 1,          /* connected: event "(%d) CONNECTED to %s" */
    KIV_PASSWORD_ADMIT_READONLY = 3, /* told "Read-only access"; event "(%d) READONLY to %s" */
    KIV_PASSWORD_ADMIT_READONLY_5 = 5,
    KIV_PASSWORD_BAD = 6,    /* "Password : " again; the fifth closes */
    KIV_PASSWORD_REFUSE = 4, /* close the connection; so does any value outside 1..6 */
    KIV_PASSWORD_REFUSE_2 = 2
};
/* A refused or exhausted login closes the connection with nothing sent and nothing queued. */

/* Kind of a write (host to driver) and of an event (driver to host). */
enum KivMessageKind {
    KIV_KIND_COMMAND = 11, /* write: a command text; event: a connection report text */
    KIV_KIND_DATA = 12,    /* bytes for / from a connected channel */
    KIV_KIND_UNPROTO = 13, /* unconnected frame with a KivFrameHeader (zel) */
    KIV_KIND_STATUS = 16   /* event only: a KivChannelStatus */
};

/*
 * Command texts (Command writes, StatKivDriver 5, 6 and 7). The first character is the letter,
 * in either case; white space after it is skipped.
 *
 *   ipgate  C CALL HOST [PORT]  open a TCP link on the channel to HOST (an IPv4 or IPv6
 *                               address, the IPv6 one bare or in brackets, or a name, whose
 *                               addresses are tried in turn), PORT 23 unless given. Result 1
 *                               when the attempt has started; then "(%d) CONNECTED to %s",
 *                               or, when no address answers within ipgate.ini's
 *                               link_timeout_seconds, "(%d) LINK FAILURE with %s" and
 *                               "(%d) DISCONNECTED fm %s", with CALL in upper case. On a
 *                               busy channel: "CHANNEL ALREADY CONNECTED" and 1.
 *                               Fewer than two words, a PORT outside 1..65535, or no
 *                               address for HOST: 0, no event, nothing connected.
 *                               A link is transparent: bytes go both ways unconverted.
 *           D                   end the channel: "(%d) DISCONNECTED fm %s" and 1 (on a free
 *                               channel with an empty callsign). Nothing is sent to the peer.
 *   zel     C                   ask the node to connect the channel's stream and send
 *                               "*** Linked to CALL\r" into it (CALL: the port's
 *                               callsign, or the one set by I). Result 1.
 *           D                   ask the node to end the session: 1 when it was connected.
 *           I CALL              the callsign announced by the next C on this channel (9
 *                               characters at most), until the session ends. Result 0.
 * Every command needs a channel 1..N (zel's I also takes 0); channel 0, another letter or
 * another channel gives 0 and does nothing.
 *
 * Parameter requests (StatKivDriver 19, zel only; ipgate gives 0):
 *           A MASK              application mask for every node stream (decimal). Result 1.
 *           M 0|1               monitor switch: 1 passes the node's monitored frames on as
 *                               Unproto events on channel 0. Result 1.
 */

/*
 * Event texts, the bytes of Command events, to match as text; %d is the channel number, %s a
 * callsign. ipgate's callsigns are those the callers typed or the C command named, in upper
 * case; zel's are the node's, at most 9 characters.
 */
#define KIV_EVENT_CONNECTED "(%d) CONNECTED to %s"              /* ipgate, zel */
#define KIV_EVENT_READONLY "(%d) READONLY to %s"                /* ipgate: read-only login */
#define KIV_EVENT_DISCONNECTED "(%d) DISCONNECTED fm %s"        /* ipgate: peer gone (login too), D */
#define KIV_EVENT_LINK_FAILURE "(%d) LINK FAILURE with %s"      /* ipgate: link failed (then DISCONNECTED) */
#define KIV_EVENT_ALREADY_CONNECTED "CHANNEL ALREADY CONNECTED" /* ipgate: C on a busy channel */
#define KIV_EVENT_ZEL_DISCONNECTED "(%d) DISCONNECTED fm ZEL"   /* zel: the node ended the session */
/*
 * Data events: ipgate gives one per line the caller ends with CR (the CR included; LF and NUL
 * dropped; at most 256 bytes, a longer line comes in pieces), or one per received block on a
 * transparent channel (a caller who began the login with "." or an outgoing link). zel gives
 * the node's blocks, on channel -1 when the stream belongs to no channel. Closing a port
 * queues nothing; events still unread are discarded.
 */

/* StatKivDriver request codes. */
enum KivStatRequest {
    KIV_STAT_MAX_FRAME = 2,    /* writes the integer 250 at buffer */
    KIV_STAT_COMMAND = 5,      /* buffer: command text for channel */
    KIV_STAT_COMMAND_ALT = 6,  /* as 5: hosts ask with either code, and both must work */
    KIV_STAT_PORT_COMMAND = 7, /* buffer: command text for channel 0 */
    KIV_STAT_PROBE = 12,       /* ipgate answers 1, zel 0 */
    KIV_STAT_PARAMETER = 19,   /* zel: "A <mask>" or "M <0|1>" */
    KIV_STAT_VERSION = 21      /* writes the version text and its NUL into buffer */
};
#define KIV_VERSION_TEXT_MAX 160 /* request 21's buffer: this many bytes always suffice */

/* The record given to OpenKivDriver. Only the named fields are read, during the call; the rest
 * of the host's record, and its total size, are the host's own business. */
typedef struct KivPortConfig {
    int32_t hostReserved0;
    int32_t tcpPort;      /* ipgate: TCP port to listen on, every local address (low 16 bits) */
    int32_t channelCount; /* N: channels 1..N; 0 or more, and tables for N must fit the heap */
    int32_t hostReserved12;
    int32_t nodePort;  /* zel: default node port for unproto frames */
    char callsign[10]; /* the port's callsign, at most 9 characters and a NUL */
} KivPortConfig;

#define KIV_PORTCONFIG_TCPPORT 4
#define KIV_PORTCONFIG_CHANNELCOUNT 8
#define KIV_PORTCONFIG_NODEPORT 16
#define KIV_PORTCONFIG_CALLSIGN 20

/* Data of a Status event (kind 16), 24 bytes. A driver queues one when a channel's pending
 * count or state code changes; a Data write to a connected channel normally gives one, with
 * the write's tag. */
typedef struct KivChannelStatus {
    int32_t pendingFrames; /* output still waiting, in frames of 250 bytes (zel: the node's count) */
    int32_t reserved1;     /* 0 */
    int32_t stateCode;     /* 1 connected, 0 not */
    int32_t freeBuffers;   /* ipgate 500; zel the node's free buffers */
    int32_t hostTag;       /* tag of the host's last Data write on the channel */
    int32_t reserved2;     /* 0 */
} KivChannelStatus;

/* An unconnected frame: delivered with Unproto events, passed with Unproto writes. 144 bytes. */
typedef struct KivFrameHeader {
    int32_t port;    /* host port number */
    char source[10]; /* callsign text, e.g. "N0CALL-7" */
    char destination[10];
    char via[82];      /* digipeaters separated by blanks; "*" after the last repeater */
    char control[10];  /* control text and marker, e.g. "UI^", "I12+" */
    char portText[20]; /* "{port N}" */
    int32_t pid;       /* protocol identifier, 0 when the frame has none */
    int32_t ui;        /* 1 for a UI frame */
} KivFrameHeader;

#define KIV_EVENT_DATA_MAX 256 /* ReadKivDriver's data buffer must hold this many bytes */
#define KIV_WRITE_MAX 256      /* a write's length is 1..256 */

KIV_STATIC_ASSERT(offsetof(KivPortConfig, tcpPort) == KIV_PORTCONFIG_TCPPORT, "PortConfig.tcpPort");
KIV_STATIC_ASSERT(offsetof(KivPortConfig, channelCount) == KIV_PORTCONFIG_CHANNELCOUNT, "PortConfig.channelCount");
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
 * Driver exports (ipgate.dll, zel.dll). Results: 1 accepted, 0 refused or nothing there. 1 is
 * not "delivered": the outcome of a connection comes as events. No export throws or ends the
 * process, whatever it is given; what it cannot do it refuses with 0.
 * zel has one port at a time and acts on it whatever number is given.
 */

/* Opens host port `port` (a number of the host's choosing) with the host's window, or NULL.
 * 0: number already open (zel: any port open), TCP port taken, negative channelCount, or a
 * channelCount whose tables cannot be made. */
int32_t KIVAPI OpenKivDriver(int32_t port, void* window, const KivPortConfig* config);

/* 1 when the port was closed, 0 when it is not open. */
int32_t KIVAPI CloseKivDriver(int32_t port);

/* Takes the oldest event of the port at *port. data: KIV_EVENT_DATA_MAX bytes, receives
 * *length bytes (0..256) and no NUL: a Command text is `length` characters, not terminated.
 * header: 144 bytes, written for Unproto events only (left as it was otherwise).
 * 1 when an event was delivered; 0 when there was none or no such port (nothing written). */
int32_t KIVAPI ReadKivDriver(const int32_t* port, int32_t* kind, int32_t* channel, void* data, int32_t* length,
                             void* header);

/* A write to a channel. length must be 1..256, else 0.
 *   Command  data: a NUL-terminated command text (above), read up to its NUL, at most 256
 *            characters; length only has to pass the 1..256 test. extra: ignored.
 *            The result is the command's.
 *   Data     length bytes for channel 0..N (another channel gives 0); extra: address of a
 *            32-bit tag of the host's choosing, reported back in the channel's status.
 *            Lines end in CR (ipgate sends CR LF to a telnet caller). 1 also when the channel
 *            is not connected: the bytes are then dropped.
 *   Unproto  zel: one AX.25 UI frame from the KivFrameHeader at extra and the bytes, handed
 *            to the node at once; 1 when handed on (the node's own result is not known),
 *            1 and nothing sent without a header or data. ipgate: ignored, 1.
 *            Read from the header: destination, source and via; port, control, portText,
 *            pid and ui are not read. Fixed: control 0x03 (UI, poll bit clear), PID 0xF0,
 *            command/response and has-been-repeated bits 0. At most 255 bytes are sent (a
 *            256th is left out).
 *            Callsigns: the text's leading letters and digits, at most six, as they stand
 *            (pass upper case), then "-N" for the SSID (N & 15); anything else ends the call.
 *            via: entries separated by one or more blanks, in order. The driver splits the
 *            text in place: the first blank after each entry becomes a NUL, so pass a header
 *            you can give up. A first entry that begins with "PORT" in any case picks the node
 *            port and is no digipeater: the decimal number from its sixth character on (the
 *            one after PORT is skipped), so write "PORT:2" for node port 2. "PORT2" gives node
 *            port 0; "PORT 2" gives 2 but sends "2" as a digipeater too. Without such an
 *            entry the frame goes to the port's nodePort (KivPortConfig).
 *            Every other entry is a digipeater, at most 8: with more, 0 and nothing sent.
 *   other    1, nothing done. */
int32_t KIVAPI WriteKivDriver(int32_t port, int32_t kind, int32_t channel, const void* data, int32_t length,
                              void* extra);

/* A KivStatRequest; channel is read by requests 5 and 6; reserved is never read. 0 for an
 * unknown request or a null buffer.
 * Before a port is open (ipgate: none under that number; zel: none at all) every request gives
 * 0 and writes nothing into buffer: the version text (21) and the frame size (2) too. Open the
 * port first, then ask. */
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
