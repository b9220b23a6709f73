// A small program for the runner's tests. It writes straight to its standard-output handle,
// so the bytes reach the capture file exactly as written.
//   probe                 prints "CMD=<its raw command line>" and one "ARG<i>=<argv[i]>" per word
//   probe --exit N        prints nothing and ends with exit code N (unsigned, any 32-bit value)
//   probe --bytes N       prints N bytes of a fixed binary pattern (see patternByte)
//   probe --touch FILE    creates FILE and prints nothing
//   probe --sleep MS      prints nothing and ends after MS milliseconds
//   probe --hold GO DONE  prints nothing, waits until the file GO exists (at most a minute),
//                         then creates DONE and ends
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/win32/generic/probe_pattern.h"

namespace {

void writeOut(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out && out != INVALID_HANDLE_VALUE && !text.empty())
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void touch(const char* name) {
    HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--exit") == 0)
        ExitProcess(static_cast<UINT>(std::strtoul(argv[2], nullptr, 10)));
    if (argc == 3 && std::strcmp(argv[1], "--bytes") == 0) {
        unsigned long n = std::strtoul(argv[2], nullptr, 10);
        std::string bytes;
        for (unsigned long i = 0; i < n; ++i) bytes.push_back(static_cast<char>(probe::patternByte(i)));
        writeOut(bytes);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--touch") == 0) {
        touch(argv[2]);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--sleep") == 0) {
        Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--hold") == 0) {
        for (int i = 0; i < 6000 && GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
        touch(argv[3]);
        return 0;
    }
    std::string text = "CMD=";
    text += GetCommandLineA();
    text += "\r\n";
    for (int i = 1; i < argc; ++i) {
        text += "ARG" + std::to_string(i) + "=" + argv[i] + "\r\n";
    }
    writeOut(text);
    return 0;
}
