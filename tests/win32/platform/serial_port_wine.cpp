// The Win32 serial port on a COM port that Wine maps to a pseudo-terminal; the other side is
// serial_port_wine_test.py, playing the TNC. Usage: serial_port_wine COMn COMmissing
//   1. COMmissing does not open, and says why;
//   2. COMn opens; a read on the quiet line returns nothing, in time; a wait for the line ends
//      when the waker rings, before it or during it;
//   3. every byte value twice goes out, the TNC sends them back reversed (half of them read
//      by the wait that watches the waker as well);
//   4. "bye" goes out, the TNC closes its side: a read or write fails.
// Prints one line per step; exit code 0 when every step passed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/serial_port.h"
#include "platform/sockets.h"

namespace {

int failures = 0;

void step(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    std::fflush(stdout);
    if (!ok) ++failures;
}

// With a waker, by the wait that watches it as well (it does not ring).
std::vector<std::uint8_t> receive(plat::SerialPort* port, std::size_t count, plat::Waker* waker = nullptr) {
    std::vector<std::uint8_t> got;
    int quiet = 0;
    while (got.size() < count && quiet < 50) { // up to five quiet seconds
        std::uint8_t buffer[128];
        bool woken = false;
        const std::size_t room = std::min(sizeof buffer, count - got.size());
        const int n = waker ? plat::serialReadOrWake(port, buffer, room, 100, waker, &woken)
                            : plat::serialRead(port, buffer, room, 100);
        if (n < 0) break;
        if (n == 0) ++quiet;
        got.insert(got.end(), buffer, buffer + std::max(n, 0));
    }
    return got;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: serial_port_wine COMn COMmissing\n");
        return 2;
    }
    int error = 0;
    plat::SerialPort* missing = plat::serialOpen(argv[2], plat::SerialOptions{}, &error);
    step(missing == nullptr && error != 0, "a COM port without a device does not open");
    std::printf("  error %d\n", error);
    plat::serialClose(missing);

    plat::SerialOptions options;
    options.baud = 9600;
    plat::SerialPort* port = plat::serialOpen(argv[1], options, &error);
    step(port != nullptr, "the mapped COM port opens");
    if (!port) {
        std::printf("  error %d\n", error);
        return 1;
    }

    std::uint8_t byte;
    const int quiet = plat::serialRead(port, &byte, 1, 200);
    step(quiet == 0, "a quiet line reads nothing");
    if (quiet != 0) std::printf("  read %d, error %d\n", quiet, plat::serialLastError(port));

    std::uint16_t version = 0;
    plat::socketStartup(&version);
    plat::Waker* waker = plat::wakerCreate();
    step(waker != nullptr, "a waker is made");
    if (!waker) return 1;
    bool woken = false;
    plat::wakerSignal(waker);
    int n = plat::serialReadOrWake(port, &byte, 1, 20000, waker, &woken);
    step(n == 0 && woken, "a ring before the wait for the line ends it");
    plat::wakerDrain(waker);
    std::thread ringer([waker] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // most likely inside the wait
        plat::wakerSignal(waker);
    });
    n = plat::serialReadOrWake(port, &byte, 1, 20000, waker, &woken);
    ringer.join();
    step(n == 0 && woken, "a ring during the wait for the line ends it");
    plat::wakerDrain(waker);

    std::vector<std::uint8_t> all;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    step(plat::serialWrite(port, all.data(), all.size()), "512 bytes written");
    std::vector<std::uint8_t> reversed(all.rbegin(), all.rend());
    std::vector<std::uint8_t> back = receive(port, reversed.size() / 2);
    const std::vector<std::uint8_t> rest = receive(port, reversed.size() - back.size(), waker);
    back.insert(back.end(), rest.begin(), rest.end());
    step(back == reversed, "the TNC's 512 bytes read back exact");
    std::printf("  %zu bytes\n", back.size());

    static const std::uint8_t kBye[] = {'b', 'y', 'e'};
    step(plat::serialWrite(port, kBye, sizeof kBye), "bye written");
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) { // up to ten seconds for the TNC to go
        std::uint8_t buffer[16];
        failed = plat::serialRead(port, buffer, sizeof buffer, 100) < 0 || !plat::serialWrite(port, kBye, 1);
    }
    step(failed, "the TNC gone: a read or write fails");
    std::printf("  error %d\n", plat::serialLastError(port));
    plat::serialClose(port);
    plat::wakerDestroy(waker);
    plat::socketCleanup();
    return failures == 0 ? 0 : 1;
}
