// lab_host.exe ZEL_DLL: a scripted mailbox host for the lab tests. It loads the node driver
// named on its command line, so that the driver's own imports (zel32.dll) are looked for in
// the driver's folder first, and then does what lines on standard input say:
//   open CHANNELS CALLSIGN NODEPORT      param TEXT          cmd CH TEXT
//   data CH HEX                          ui SRC DEST VIA|- PID HEX
//   close                                quit (or the end of input)
// Every answer and every event read from the driver is one line on standard output:
//   LAB ready | LAB result WHAT R
//   LAB event KIND CH HEX [SRC DEST VIA CONTROL PID UI PORTTEXT]   (header fields as hex, "-" if empty)
// Bytes travel as hex so that tests compare them exactly; timing is left to the test.
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kivdrv.h"
#include "tests/support/driver_host.h"

namespace {

// The lines read so far. The reading thread is never joined (it may wait in ReadFile for good),
// so it shares this with main by a shared_ptr: the end of main and the process's exit must not
// destroy what the thread, woken by the end of input just then, still locks and writes.
struct Input {
    std::mutex mutex;
    std::condition_variable came;
    std::deque<std::string> lines;
    bool ended = false;
};

void say(const std::string& line) {
    std::string text = "LAB " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string hex(const void* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out.empty() ? "-" : out;
}

std::string hexText(const char* field, size_t size) { return hex(field, strnlen(field, size)); }

std::string unhex(const std::string& text) {
    std::string out;
    if (text == "-") return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

void readInput(const std::shared_ptr<Input>& input) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i) {
            if (buf[i] != '\n') {
                line += buf[i];
                continue;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::lock_guard<std::mutex> g(input->mutex);
            input->lines.push_back(line);
            line.clear();
        }
        input->came.notify_one();
    }
    std::lock_guard<std::mutex> g(input->mutex);
    input->ended = true;
    input->came.notify_one();
}

// The next line of input; false at the end of input.
bool nextLine(Input& input, std::string& line) {
    std::unique_lock<std::mutex> g(input.mutex);
    input.came.wait(g, [&] { return !input.lines.empty() || input.ended; });
    if (input.lines.empty()) return false;
    line = input.lines.front();
    input.lines.pop_front();
    return true;
}

void report(const testsupport::HostEvent& e) {
    std::string line =
        "event " + std::to_string(e.kind) + " " + std::to_string(e.channel) + " " + hex(e.data.data(), e.data.size());
    if (e.kind == KIV_KIND_UNPROTO) {
        const KivFrameHeader& h = e.header;
        line += " " + hexText(h.source, sizeof h.source) + " " + hexText(h.destination, sizeof h.destination) + " " +
                hexText(h.via, sizeof h.via) + " " + hexText(h.control, sizeof h.control) + " " +
                std::to_string(h.pid) + " " + std::to_string(h.ui) + " " + hexText(h.portText, sizeof h.portText);
    }
    say(line);
}

// Runs one line of input on the host's thread and says its result; false for "quit".
bool runLine(testsupport::DriverHost& host, int32_t port, bool& open, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (verb == "open") {
        KivPortConfig c{};
        std::string call;
        std::istringstream(rest) >> c.channelCount >> call >> c.nodePort;
        std::strncpy(c.callsign, call.c_str(), sizeof c.callsign - 1);
        int32_t r = host.open(port, c);
        open = r == 1;
        say("result open " + std::to_string(r));
    } else if (verb == "close") {
        say("result close " + std::to_string(open ? host.close(port) : 0));
        open = false;
    } else if (verb == "param") {
        char buf[KIV_EVENT_DATA_MAX + 1] = {};
        std::strncpy(buf, rest.c_str(), sizeof buf - 1);
        say("result param " + std::to_string(host.stat(port, KIV_STAT_PARAMETER, 0, buf)));
    } else if (verb == "cmd" || verb == "data") {
        std::istringstream args(rest);
        int32_t channel = 0;
        std::string payload;
        args >> channel;
        std::getline(args >> std::ws, payload);
        if (verb == "data") payload = unhex(payload);
        int32_t tag = 1;
        int32_t r = host.write(port, verb == "cmd" ? KIV_KIND_COMMAND : KIV_KIND_DATA, channel, payload.c_str(),
                               static_cast<int32_t>(payload.size()), verb == "cmd" ? nullptr : &tag);
        say("result " + verb + " " + std::to_string(r));
    } else if (verb == "ui") {
        std::istringstream args(rest);
        std::string source, destination, via, payload;
        int32_t pid = 0xF0;
        args >> source >> destination >> via >> pid >> payload;
        KivFrameHeader h{};
        h.port = port;
        std::strncpy(h.source, source.c_str(), sizeof h.source - 1);
        std::strncpy(h.destination, destination.c_str(), sizeof h.destination - 1);
        std::string viaText = via == "-" ? "" : unhex(via);
        std::strncpy(h.via, viaText.c_str(), sizeof h.via - 1);
        std::strncpy(h.control, "UI", sizeof h.control - 1);
        h.pid = pid;
        h.ui = 1;
        std::string bytes = unhex(payload);
        say("result ui " +
            std::to_string(host.write(port, KIV_KIND_UNPROTO, 0, bytes.data(), static_cast<int32_t>(bytes.size()),
                                      reinterpret_cast<int32_t*>(&h))));
    } else if (verb == "quit") {
        return false;
    } else if (!verb.empty()) {
        say("result unknown 0");
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lab_host ZEL_DLL\n");
        return 2;
    }
    // Loaded first with the driver's folder searched first for its own imports; the host's
    // load of the same path then finds this module.
    HMODULE driver = LoadLibraryExA(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!driver) {
        std::fprintf(stderr, "lab_host: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 3;
    }
    const int32_t port = 1;
    bool open = false;
    {
        testsupport::DriverHost host(argv[1]);
        if (!host.loaded()) return 3;
        host.keepEvents(false);
        // Events are told on the host's thread, where each line's export runs and is answered
        // too, so that the output keeps the order in which the driver did things.
        host.onEvent = report;
        auto input = std::make_shared<Input>();
        std::thread(readInput, input).detach();
        say("ready");

        std::string line;
        bool more = true;
        while (more && nextLine(*input, line)) host.onHostThread([&] { more = runLine(host, port, open, line); });
        host.readOnNotify(false);
        if (open) host.close(port);
        host.unload();
    }
    FreeLibrary(driver);
    say("bye");
    return 0;
}
