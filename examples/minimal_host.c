/*
 * minimal_host.c - a complete mailbox host in a few lines, written from kivdrv.h alone.
 *
 *   minimal_host DRIVER TCPPORT USERS
 *
 * Loads the driver DLL, opens host port 1 with 4 channels and the callsign N0CALL (ipgate.dll
 * listens on TCPPORT), answers the telnet logins from USERS, a file of up to eight users, one
 * "CALLSIGN PASSWORD [ro]" a line (lines that start with '#' are comments), prints every event
 * on one line, and sends every line that a caller types back to the caller after "echo: ".
 * Ctrl+C or the end of standard input closes the port and unloads the driver.
 *
 * Everything runs in the main thread: its message loop serves the host window, which gets
 * KIVDRV_NOTIFY (read the events) and KIVDRV_REQUEST (answer a login). A second thread only
 * watches standard input for its end.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kivdrv.h"

#define HOST_PORT 1
#define USERS_MAX 8

typedef int32_t(KIVAPI* OpenFn)(int32_t, void*, const KivPortConfig*);
typedef int32_t(KIVAPI* CloseFn)(int32_t);
typedef int32_t(KIVAPI* ReadFn)(const int32_t*, int32_t*, int32_t*, void*, int32_t*, void*);
typedef int32_t(KIVAPI* WriteFn)(int32_t, int32_t, int32_t, const void*, int32_t, void*);

static OpenFn openDriver;
static CloseFn closeDriver;
static ReadFn readDriver;
static WriteFn writeDriver;

static struct User {
    char call[16];
    char password[64];
    int readOnly;
} users[USERS_MAX];
static int userCount;
static UINT notifyMessage, requestMessage;
static DWORD mainThread;
static int32_t nextTag = 1;

static int readUsers(const char* path) {
    char line[128], access[8];
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    while (userCount < USERS_MAX && fgets(line, sizeof line, f)) {
        struct User* u = &users[userCount];
        char first = 0;
        access[0] = 0;
        if (sscanf(line, " %c", &first) == 1 && first == '#') continue; /* a comment */
        if (sscanf(line, "%15s %63s %7s", u->call, u->password, access) < 2) continue;
        CharUpperA(u->call); /* the driver sends callsigns in upper case */
        u->readOnly = strcmp(access, "ro") == 0;
        ++userCount;
    }
    fclose(f);
    return userCount > 0;
}

/* The request text is "CALL^password" for the callsign, "CALL^typed" for the password. The
 * ending tells them apart: a typed callsign may hold a '^' itself, the accepted one does not.
 * Sets the callsign's length; 0 for a text that is neither. */
static int isCallsignRequest(const char* text, size_t* callLength) {
    static const char ending[] = "^password";
    const size_t length = strlen(text), endingLength = sizeof ending - 1;
    const char* caret = strchr(text, '^');
    if (length >= endingLength && strcmp(text + length - endingLength, ending) == 0) {
        *callLength = length - endingLength;
        return 1;
    }
    *callLength = caret ? (size_t)(caret - text) : 0;
    return 0;
}

static LRESULT answerLogin(const char* text) {
    size_t callLength;
    const int callsignRequest = isCallsignRequest(text, &callLength);
    const struct User* user = NULL;
    int i;
    if (callLength == 0) return KIV_CALLSIGN_REFUSE;
    for (i = 0; i < userCount; ++i)
        if (strlen(users[i].call) == callLength && strncmp(users[i].call, text, callLength) == 0) user = &users[i];
    if (callsignRequest) return user ? KIV_CALLSIGN_ASK_PASSWORD_6 : KIV_CALLSIGN_BAD;
    if (!user) return KIV_PASSWORD_REFUSE;
    if (strcmp(text + callLength + 1, user->password) != 0) return KIV_PASSWORD_BAD;
    return user->readOnly ? KIV_PASSWORD_ADMIT_READONLY : KIV_PASSWORD_ADMIT;
}

/* One line per event; event bytes are counted, not NUL-terminated. */
static void printEvent(int32_t kind, int32_t channel, const unsigned char* data, int32_t length) {
    const char* name = kind == KIV_KIND_COMMAND ? "COMMAND" : kind == KIV_KIND_DATA ? "DATA" : "UNPROTO";
    int32_t i;
    if (kind == KIV_KIND_STATUS && length == (int32_t)sizeof(KivChannelStatus)) {
        KivChannelStatus s;
        memcpy(&s, data, sizeof s);
        printf("ch %d STATUS pending=%d state=%d free=%d tag=%d\n", (int)channel, (int)s.pendingFrames,
               (int)s.stateCode, (int)s.freeBuffers, (int)s.hostTag);
        return;
    }
    printf("ch %d %s %d \"", (int)channel, name, (int)length);
    for (i = 0; i < length; ++i) {
        if (data[i] >= 0x20 && data[i] < 0x7F && data[i] != '"' && data[i] != '\\')
            putchar(data[i]);
        else
            printf("\\x%02X", data[i]);
    }
    printf("\"\n");
}

static void readEvents(void) {
    const int32_t port = HOST_PORT;
    int32_t kind, channel, length;
    unsigned char data[KIV_EVENT_DATA_MAX];
    KivFrameHeader header;
    while (readDriver(&port, &kind, &channel, data, &length, &header)) {
        printEvent(kind, channel, data, length);
        if (kind == KIV_KIND_DATA && channel >= 1) {
            int32_t tag = nextTag++;
            writeDriver(HOST_PORT, KIV_KIND_DATA, channel, "echo: ", 6, &tag);
            writeDriver(HOST_PORT, KIV_KIND_DATA, channel, data, length, &tag);
        }
    }
    fflush(stdout);
}

static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == requestMessage && wParam == 1) {
        const char* text = (const char*)lParam;
        LRESULT answer = answerLogin(text);
        size_t callLength;
        const int callsignRequest = isCallsignRequest(text, &callLength);
        /* The password is never printed. */
        printf("LOGIN %.*s %s -> %d\n", (int)callLength, text, callsignRequest ? "callsign" : "password", (int)answer);
        fflush(stdout);
        return answer;
    }
    if (message == notifyMessage) {
        readEvents();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static BOOL WINAPI onCtrlC(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
    return TRUE;
}

static DWORD WINAPI watchInput(LPVOID unused) {
    char line[256];
    (void)unused;
    while (fgets(line, sizeof line, stdin)) {
    }
    PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
    return 0;
}

int main(int argc, char** argv) {
    HMODULE driver;
    HWND window;
    WNDCLASSA wc;
    KivPortConfig config;
    MSG msg;
    if (argc != 4) {
        fprintf(stderr, "usage: minimal_host DRIVER TCPPORT USERS\n");
        return 2;
    }
    if (!readUsers(argv[3])) {
        fprintf(stderr, "no users in %s (lines: CALLSIGN PASSWORD [ro])\n", argv[3]);
        return 2;
    }
    driver = LoadLibraryA(argv[1]);
    if (!driver) {
        fprintf(stderr, "cannot load %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 3;
    }
    openDriver = (OpenFn)(void (*)(void))GetProcAddress(driver, "OpenKivDriver");
    closeDriver = (CloseFn)(void (*)(void))GetProcAddress(driver, "CloseKivDriver");
    readDriver = (ReadFn)(void (*)(void))GetProcAddress(driver, "ReadKivDriver");
    writeDriver = (WriteFn)(void (*)(void))GetProcAddress(driver, "WriteKivDriver");
    if (!openDriver || !closeDriver || !readDriver || !writeDriver) {
        fprintf(stderr, "%s is not a KIV driver\n", argv[1]);
        return 3;
    }

    notifyMessage = RegisterWindowMessageA(KIVDRV_NOTIFY_NAME);
    requestMessage = RegisterWindowMessageA(KIVDRV_REQUEST_NAME);
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "minimal_host";
    RegisterClassA(&wc);
    window = CreateWindowExA(0, "minimal_host", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, wc.hInstance, NULL);
    mainThread = GetCurrentThreadId();

    memset(&config, 0, sizeof config);
    config.tcpPort = atoi(argv[2]);
    config.channelCount = 4;
    config.nodePort = 1;
    strcpy(config.callsign, "N0CALL");
    if (!window || !openDriver(HOST_PORT, window, &config)) {
        fprintf(stderr, "the port does not open\n");
        FreeLibrary(driver);
        return 4;
    }
    printf("port %d open\n", HOST_PORT);
    fflush(stdout);

    SetConsoleCtrlHandler(onCtrlC, TRUE);
    CloseHandle(CreateThread(NULL, 0, watchInput, NULL, 0, NULL));
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }

    /* Login requests may still come while the close waits: the driver delivers them. */
    closeDriver(HOST_PORT);
    printf("port %d closed\n", HOST_PORT);
    FreeLibrary(driver);
    printf("driver unloaded\n");
    fflush(stdout);
    DestroyWindow(window);
    return 0;
}
