// A small mailbox host for end-to-end checks: loads ipgate.dll, opens one port, answers logins
// from a fixed table, prints every event as a line and takes commands on standard input:
//   C <channel> <arguments>   connect command     D <channel>          disconnect command
//   W <channel> <text>        Data write of the text and a CR          Q  close and quit
// Options: --dll PATH --tcp PORT --channels N --callsign CALL --user CALL:PASSWORD[:ro] ...
// With --sleep MS it only sleeps (a child process for the handle-inheritance check).
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "kivdrv.h"

namespace {

struct User {
    std::string password;
    bool readOnly;
};

// main fills this before the window exists, and afterwards only answerLogin reads it, on the
// window's thread, so it has no lock. Callsigns are compared exactly, case included.
std::map<std::string, User> users;
// decltype takes signature and calling convention from the declarations in kivdrv.h without
// linking to the functions; main fills the pointers before the port is opened.
decltype(&OpenKivDriver) openDriver;
decltype(&CloseKivDriver) closeDriver;
decltype(&ReadKivDriver) readDriver;
decltype(&WriteKivDriver) writeDriver;
UINT notifyMessage, requestMessage;
const UINT kLineMessage = WM_APP + 1;
const int32_t kPort = 1;

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Standard output to a pipe is buffered in blocks; without the flush a waiting parent process
    // would not see the line yet.
    std::fflush(stdout);
}

// The backslash itself becomes \x5c, so an escape in the output can't be confused with bytes that
// merely look like one: CR prints as \r, a typed backslash and r as \x5cr.
std::string escaped(const char* bytes, int32_t length) {
    std::string out;
    for (int32_t i = 0; i < length; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        char hex[8];
        if (b == '\r')
            out += "\\r";
        else if (b == '\n')
            out += "\\n";
        else if (b < 0x20 || b >= 0x7F || b == '\\') {
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else
            out += static_cast<char>(b);
    }
    return out;
}

// "CALL^password" asks about the callsign, "CALL^secret" about the password.
intptr_t answerLogin(const char* text) {
    // With --user K1ABC:secret:ro, "K1ABC^password" gives 1, "K1ABC^secret" gives 3 and
    // "K1ABC^wrong" gives 6. The word "password" is tested first, so it never reaches the
    // comparison with the stored password.
    std::string t = text;
    size_t caret = t.find('^');
    if (caret == std::string::npos) return 0;
    auto it = users.find(t.substr(0, caret));
    if (it == users.end()) return 2; // bad callsign
    std::string tail = t.substr(caret + 1);
    if (tail == "password") return 1;
    if (tail != it->second.password) return 6;
    return it->second.readOnly ? 3 : 1;
}

void readOneEvent() {
    int32_t port = kPort, kind = 0, channel = 0, length = 0;
    char data[256];
    char header[144];
    // Takes one event for each notify message and prints nothing when the driver has none to give.
    if (!readDriver(&port, &kind, &channel, data, &length, header)) return;
    char line[600];
    // A status of another length is not unpacked; it falls through and is printed as EVENT with
    // its bytes escaped.
    if (kind == KIV_KIND_STATUS && length == 24) {
        KivChannelStatus s;
        std::memcpy(&s, data, sizeof s);
        std::snprintf(line, sizeof line, "STATUS %d pending=%d state=%d free=%d tag=%d", channel, s.pendingFrames,
                      s.stateCode, s.freeBuffers, s.hostTag);
    } else {
        const char* name = kind == KIV_KIND_COMMAND ? "CMD" : kind == KIV_KIND_DATA ? "DATA" : "EVENT";
        std::snprintf(line, sizeof line, "%s %d %s", name, channel, escaped(data, length).c_str());
    }
    say(line);
}

void runLine(const std::string& line) {
    char what = line.empty() ? 0 : line[0];
    int channel = 0, used = 0;
    // %n counts from the second character: for "C 3 w3xyz" it gives 3, so the rest starts at index
    // 4. It stays 0 when no number follows. The blank before %n also swallows leading blanks of
    // the text.
    std::sscanf(line.c_str() + 1, " %d %n", &channel, &used);
    std::string rest = used ? line.substr(1 + static_cast<size_t>(used)) : "";
    int32_t r = 0;
    if (what == 'C' || what == 'D') {
        std::string text = what == 'C' ? "C " + rest : "D";
        // The length of a command includes the terminating NUL, so "D" is sent as 2 bytes; the
        // Data write below counts only the text and its CR.
        r = writeDriver(kPort, KIV_KIND_COMMAND, channel, text.c_str(), static_cast<int32_t>(text.size() + 1), nullptr);
    } else if (what == 'W') {
        std::string text = rest + "\r";
        int32_t tag = 0;
        r = writeDriver(kPort, KIV_KIND_DATA, channel, text.data(), static_cast<int32_t>(text.size()), &tag);
    } else if (what == 'Q') {
        // The port is closed while the window still exists, and the result is printed before the
        // message loop is told to end.
        say("CLOSED " + std::to_string(closeDriver(kPort)));
        PostQuitMessage(0);
        return;
    } else {
        return;
    }
    say("RESULT " + std::to_string(r));
}

LRESULT CALLBACK windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == notifyMessage) {
        readOneEvent();
        return 0;
    }
    // The return value of the window procedure is the answer to the login request, so it has to be
    // worked out here and can't be posted for later.
    if (msg == requestMessage) return answerLogin(reinterpret_cast<const char*>(l));
    if (msg == kLineMessage) {
        std::string* line = reinterpret_cast<std::string*>(l);
        runLine(*line);
        // readInput allocated the string and gave it up with the message, so it is freed here once
        // the command has run.
        delete line;
        return 0;
    }
    return DefWindowProcA(h, msg, w, l);
}

// fgets blocks, so reading has its own thread. It only posts lines, which keeps the driver calls
// on the window's thread.
DWORD WINAPI readInput(LPVOID window) {
    char buf[1024];
    while (std::fgets(buf, sizeof buf, stdin)) {
        std::string line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        PostMessageA(static_cast<HWND>(window), kLineMessage, 0, reinterpret_cast<LPARAM>(new std::string(line)));
    }
    // End of input counts as Q, so the host also closes the port when its parent closes the pipe.
    PostMessageA(static_cast<HWND>(window), kLineMessage, 0, reinterpret_cast<LPARAM>(new std::string("Q")));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string dllPath = "ipgate.dll", callsign = "N0CALL";
    int tcp = 23, channels = 4;
    // Options are read in pairs; a last option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i], value = argv[i + 1];
        if (opt == "--dll") dllPath = value;
        if (opt == "--tcp") tcp = std::atoi(value.c_str());
        if (opt == "--channels") channels = std::atoi(value.c_str());
        if (opt == "--callsign") callsign = value;
        if (opt == "--sleep") {
            Sleep(static_cast<DWORD>(std::atoi(value.c_str())));
            return 0;
        }
        if (opt == "--user") {
            // For "K1ABC:secret:ro" a is 5 and b is 12, which leaves 6 characters of password. A
            // password therefore can't contain a colon, and a repeated callsign replaces the
            // earlier entry.
            size_t a = value.find(':'), b = value.find(':', a + 1);
            if (a == std::string::npos) continue;
            users[value.substr(0, a)] = {value.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1),
                                         b != std::string::npos && value.substr(b + 1) == "ro"};
        }
    }
    HMODULE dll = LoadLibraryA(dllPath.c_str());
    if (!dll) {
        say("FAILED to load " + dllPath);
        return 2;
    }
    openDriver = reinterpret_cast<decltype(openDriver)>(reinterpret_cast<void*>(GetProcAddress(dll, "OpenKivDriver")));
    closeDriver =
        reinterpret_cast<decltype(closeDriver)>(reinterpret_cast<void*>(GetProcAddress(dll, "CloseKivDriver")));
    readDriver = reinterpret_cast<decltype(readDriver)>(reinterpret_cast<void*>(GetProcAddress(dll, "ReadKivDriver")));
    writeDriver =
        reinterpret_cast<decltype(writeDriver)>(reinterpret_cast<void*>(GetProcAddress(dll, "WriteKivDriver")));
    // Registered before the window is created, because windowProc compares each message with these
    // values from the window's first message on.
    notifyMessage = RegisterWindowMessageA(KIVDRV_NOTIFY_NAME);
    requestMessage = RegisterWindowMessageA(KIVDRV_REQUEST_NAME);

    WNDCLASSA wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ipgate_test_host";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, wc.lpszClassName, "host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    if (!window) {
        say("FAILED to create the window");
        return 2;
    }
    KivPortConfig config{};
    config.tcpPort = tcp;
    config.channelCount = channels;
    // The structure starts zeroed and the last byte is never written, so a callsign that is too
    // long is cut but still terminated.
    std::strncpy(config.callsign, callsign.c_str(), sizeof config.callsign - 1);
    if (openDriver(kPort, window, &config) != 1) {
        say("FAILED to open the port");
        return 2;
    }
    say("READY " + std::to_string(tcp));
    // Started only after the port is open, so no command can reach a closed port; earlier input
    // waits in the pipe.
    CreateThread(nullptr, 0, readInput, window, 0, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    return 0;
}
