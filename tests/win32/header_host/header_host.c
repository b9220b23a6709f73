/*
 * A host written in C from kivdrv.h alone, as a host author would: it loads ipgate.dll and
 * checks the driver contract from the outside. Modes:
 *   contract     the results of the exports for good and bad calls
 *   unload-free  FreeLibrary with two ports open: both stop listening, nothing hangs
 *   unload-exit  the process ends with two ports open and callers connected
 * Prints one line per check and exits with the number of failed checks.
 */
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "kivdrv.h"

/* The exports are reached through these types alone, so each must match its declaration in
   kivdrv.h, KIVAPI included. What WriteFn's last argument points to depends on the kind: the calls
   below pass a tag for data, a frame header for kind 13 and NULL for kind 14. */
typedef int32_t(KIVAPI* OpenFn)(int32_t, void*, const KivPortConfig*);
typedef int32_t(KIVAPI* CloseFn)(int32_t);
typedef int32_t(KIVAPI* ReadFn)(const int32_t*, int32_t*, int32_t*, void*, int32_t*, void*);
typedef int32_t(KIVAPI* WriteFn)(int32_t, int32_t, int32_t, const void*, int32_t, void*);
typedef int32_t(KIVAPI* StatFn)(int32_t, int32_t, int32_t, void*, int32_t);

static OpenFn openDriver;
static CloseFn closeDriver;
static ReadFn readDriver;
static WriteFn writeDriver;
static StatFn statDriver;
/* Becomes the exit code, so 0 means that every check passed. */
static int failures;
static char lastBox[512];

/* A failed check is counted and the run goes on. Each line is flushed at once, so the output shows
   how far the run came if a later driver call hangs. */
static void check(int ok, const char* what) {
    printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    fflush(stdout);
    if (!ok) ++failures;
}

/* The driver's operator messages are captured instead of shown: nobody could close the box. */
static int WINAPI captureBox(HWND owner, LPCSTR text, LPCSTR title, UINT style) {
    (void)owner;
    /* The title goes first although the parameters bring the text first; contract() compares
       against this order. */
    _snprintf(lastBox, sizeof lastBox, "%s|%s|%u", title, text, style);
    return IDOK;
}

/* Replaces MessageBoxA in the import table of this one module, so calls from other modules still
   show a real box. The module handle is its load address, and the offsets in the headers count
   from there. The change is lost when the module unloads, which is why loadDriver() applies it on
   each load. */
static void hookMessageBox(HMODULE module) {
    unsigned char* base = (unsigned char*)module;
    IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    IMAGE_IMPORT_DESCRIPTOR* imp = (IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress);
    for (; imp->Name; ++imp) {
        /* The two arrays run in parallel: the loader overwrites FirstThunk with addresses, while
           OriginalFirstThunk keeps the names. Entry n of one therefore names the function in entry
           n of the other. */
        IMAGE_THUNK_DATA* names = (IMAGE_THUNK_DATA*)(base + imp->OriginalFirstThunk);
        IMAGE_THUNK_DATA* addrs = (IMAGE_THUNK_DATA*)(base + imp->FirstThunk);
        if (lstrcmpiA((char*)(base + imp->Name), "user32.dll") != 0) continue;
        for (; names->u1.AddressOfData; ++names, ++addrs) {
            IMAGE_IMPORT_BY_NAME* byName;
            DWORD old;
            /* An import by ordinal holds a number, not an offset to a name, and must not be
               followed as one. */
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            byName = (IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
            if (strcmp((char*)byName->Name, "MessageBoxA") != 0) continue;
            /* The table may lie in read-only memory, so one slot is made writable for the store
               and then gets its old protection back. */
            VirtualProtect(&addrs->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            addrs->u1.Function = (ULONG_PTR)&captureBox;
            VirtualProtect(&addrs->u1.Function, sizeof(void*), old, &old);
        }
    }
}

/* Fills all five pointers or returns NULL. After a FreeLibrary they point into memory that is
   gone, so this must run again before any driver call. */
static HMODULE loadDriver(void) {
    HMODULE m = LoadLibraryA("ipgate.dll");
    if (!m) return NULL;
    openDriver = (OpenFn)GetProcAddress(m, "OpenKivDriver");
    closeDriver = (CloseFn)GetProcAddress(m, "CloseKivDriver");
    readDriver = (ReadFn)GetProcAddress(m, "ReadKivDriver");
    writeDriver = (WriteFn)GetProcAddress(m, "WriteKivDriver");
    statDriver = (StatFn)GetProcAddress(m, "StatKivDriver");
    if (!openDriver || !closeDriver || !readDriver || !writeDriver || !statDriver) return NULL;
    hookMessageBox(m);
    return m;
}

/* Asked for on every address, as the driver listens: a port that another loopback address
   holds in TIME_WAIT binds on 127.0.0.1 but not for the driver. */
static uint16_t freePort(void) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    int len = sizeof a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY); /* free on every address, as the driver binds it */
    /* Port 0, left by the memset, makes the system choose a number, which getsockname then reads
       back. The socket never connects, so closing it leaves no TIME_WAIT behind. */
    bind(s, (struct sockaddr*)&a, sizeof a);
    getsockname(s, (struct sockaddr*)&a, &len);
    closesocket(s);
    return ntohs(a.sin_port);
}

static SOCKET connectTo(uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(s, (struct sockaddr*)&a, sizeof a) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

/* Makes a real connection and drops it, so an open driver port sees a caller come and go. The
   system completes a connect from the listen queue, so 1 proves a listener, not that the driver
   has accepted the call. */
static int listening(uint16_t port) {
    SOCKET s = connectTo(port);
    if (s == INVALID_SOCKET) return 0;
    closesocket(s);
    return 1;
}

static KivPortConfig makeConfig(uint16_t tcp, int32_t channels) {
    KivPortConfig c;
    memset(&c, 0, sizeof c);
    c.tcpPort = tcp;
    c.channelCount = channels;
    strcpy(c.callsign, "N0CALL");
    return c;
}

/* The steps depend on each other: host ports 1 and 2 stay open from the first checks to the last,
   while 3, 5, 7 and 9 serve as ports that are not open. */
static int contract(void) {
    uint16_t tcp1 = freePort(), tcp2 = freePort();
    KivPortConfig c1 = makeConfig(tcp1, 4), c2 = makeConfig(tcp2, 4);
    char text[300];
    char big[300];
    int32_t value = 0, tag = 9, kind = 0, channel = 0, length = 0, port;
    KivFrameHeader header;

    check(openDriver(1, NULL, &c1) == 1, "open host port 1");
    check(openDriver(2, NULL, &c2) == 1, "open host port 2 on another TCP port");
    check(listening(tcp1) && listening(tcp2), "both ports listen");
    memset(text, 0, sizeof text);
    /* The size passed is 0 and the whole text is still expected, so the buffer itself must be
       large enough. */
    check(statDriver(1, KIV_STAT_VERSION, 0, text, 0) == 1 &&
              strcmp(text, "v1.08 KIV driver for TELNET (Talmor/Dasko-May 13 2001)") == 0,
          "request 21 gives the version text");
    printf("     version: %s\n", text);
    check(statDriver(2, KIV_STAT_VERSION, 0, text, 0) == 1, "request 21 on port 2");

    check(openDriver(1, NULL, &c2) == 0, "opening port 1 again yields 0");
    check(listening(tcp1), "port 1 keeps working");
    check(closeDriver(3) == 0, "closing a port that is not open yields 0");

    memset(big, 'x', sizeof big);
    /* These four calls mark both ends of the accepted range, 1 to 256 bytes. */
    check(writeDriver(1, KIV_KIND_DATA, 1, big, 0, &tag) == 0, "write of length 0 yields 0");
    check(writeDriver(1, KIV_KIND_DATA, 1, big, -1, &tag) == 0, "write of length -1 yields 0");
    check(writeDriver(1, KIV_KIND_DATA, 1, big, 257, &tag) == 0, "write of length 257 yields 0");
    check(writeDriver(1, KIV_KIND_DATA, 1, big, 256, &tag) == 1, "write of length 256 is accepted");
    check(writeDriver(1, 14, 1, big, 3, NULL) == 1, "write of kind 14 yields 1");
    check(writeDriver(1, KIV_KIND_UNPROTO, 0, big, 3, &header) == 1, "write of kind 13 yields 1");
    check(writeDriver(7, KIV_KIND_DATA, 1, big, 3, &tag) == 0, "write to a port that is not open yields 0");
    port = 1;
    {
        /* The probes of listening() are callers that leave: their "DISCONNECTED" reports may
           come at any time. A write to a free channel must give neither data nor status. */
        int queued = 0;
        /* port is an input here and selects host port 1. The loop empties the queue and stops at
           the first result other than 1. */
        while (readDriver(&port, &kind, &channel, text, &length, &header) == 1)
            if (kind != KIV_KIND_COMMAND) ++queued;
        check(queued == 0, "a free channel's data queues nothing");
    }

    check(statDriver(1, KIV_STAT_MAX_FRAME, 0, &value, 0) == 1 && value == 250, "request 2 leaves 250");
    check(statDriver(1, KIV_STAT_COMMAND, 1, "", 0) == 0, "request 5 with an empty text yields 0");
    /* The fill left no terminator. A zero at index 257 makes a string of 257 characters, indexes 0
       to 256. */
    big[257] = 0;
    check(statDriver(1, KIV_STAT_COMMAND, 1, big, 0) == 0, "request 5 with 257 characters yields 0");
    check(statDriver(1, KIV_STAT_PORT_COMMAND, 3, "D", 0) == 0, "request 7 acts on channel 0 whatever channel says");
    check(statDriver(1, KIV_STAT_PROBE, 0, NULL, 0) == 1, "request 12 yields 1");
    check(statDriver(1, KIV_STAT_PARAMETER, 0, "A 5", 0) == 0, "request 19 yields 0");
    check(statDriver(1, 99, 0, text, 0) == 0, "an unknown request yields 0");
    check(statDriver(1, KIV_STAT_VERSION, 0, NULL, 0) == 0, "request 21 with no buffer yields 0");
    check(statDriver(9, KIV_STAT_MAX_FRAME, 0, &value, 0) == 0, "request to a port that is not open yields 0");
    check(openDriver(5, NULL, NULL) == 0, "open without a configuration yields 0");

    /* Cleared so that the comparison below can only match a box raised by this open. */
    lastBox[0] = 0;
    check(openDriver(3, NULL, &c1) == 0, "open on a TCP port in use yields 0");
    /* 16 is MB_ICONSTOP; the OK button adds 0. */
    check(strcmp(lastBox, "Socket|bind con_sock : Address already in use|16") == 0,
          "the bind conflict is shown titled Socket with the stop icon");
    printf("     message: %s\n", lastBox);
    check(listening(tcp1), "the open port keeps listening");

    check(closeDriver(2) == 1 && closeDriver(1) == 1, "both ports close");
    check(!listening(tcp1) && !listening(tcp2), "neither listens after the close");
    return failures;
}

static int unload(int byExit) {
    uint16_t tcp1 = freePort(), tcp2 = freePort();
    KivPortConfig c1 = makeConfig(tcp1, 4), c2 = makeConfig(tcp2, 4);
    SOCKET callers[2];
    /* GetModuleHandleA adds no reference, so the load made in main() is the only one this host
       holds and one FreeLibrary gives it up. */
    HMODULE m = GetModuleHandleA("ipgate.dll");
    DWORD start;
    check(openDriver(1, NULL, &c1) == 1 && openDriver(2, NULL, &c2) == 1, "two ports open");
    callers[0] = connectTo(tcp1);
    callers[1] = connectTo(tcp2);
    check(callers[0] != INVALID_SOCKET && callers[1] != INVALID_SOCKET, "a caller on each");
    /* Gives the driver time to take in both callers, so that the unload meets live connections.
       Their sockets are deliberately still open at that point. */
    Sleep(300);
    if (byExit) {
        printf("ending the process with both ports open\n");
        fflush(stdout);
        /* Nothing can be checked after this, so the exit code carries only the two checks above; a
           hang shows as a process that does not end. */
        ExitProcess(failures);
    }
    start = GetTickCount();
    check(FreeLibrary(m) != 0, "FreeLibrary with two ports open returns");
    /* The time is printed for information and has no limit. */
    printf("     unload took %lu ms\n", (unsigned long)(GetTickCount() - start));
    check(!listening(tcp1) && !listening(tcp2), "neither port listens after the unload");
    check(GetModuleHandleA("ipgate.dll") == NULL, "the library is gone");
    /* Refreshes the pointers and the message box hook; opening c1 again then shows that the first
       load released its TCP port. */
    m = loadDriver();
    check(m != NULL && openDriver(1, NULL, &c1) == 1, "the library loads again and opens the same TCP port");
    check(closeDriver(1) == 1, "and closes it");
    return failures;
}

int main(int argc, char** argv) {
    WSADATA data;
    const char* mode = argc > 1 ? argv[1] : "contract";
    /* Winsock counts its start-ups, so this one keeps the host's own sockets working after the
       driver has been unloaded. */
    WSAStartup(MAKEWORD(2, 2), &data);
    if (!loadDriver()) {
        printf("FAIL cannot load ipgate.dll (error %lu)\n", (unsigned long)GetLastError());
        /* 100 is more than the number of checks in any mode, so it cannot be mistaken for a count
           of failures. */
        return 100;
    }
    if (strcmp(mode, "contract") == 0) return contract();
    if (strcmp(mode, "unload-free") == 0) return unload(0);
    if (strcmp(mode, "unload-exit") == 0) return unload(1);
    printf("usage: header_host contract|unload-free|unload-exit\n");
    return 100;
}
