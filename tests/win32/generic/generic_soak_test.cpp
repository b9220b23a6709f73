// Many runs in a row through generic.dll: no capture file and no handle may be left behind.
// KIV_SOAK_RUNS sets the count (default 1000). The time taken is printed, never asserted.
#include <cstdlib>
#include <cstdio>
#include <string>

#include "tests/win32/generic/runner_fixture.h"

namespace runnertest {
namespace {

using Soak = RunnerTest;

DWORD handleCount() {
    DWORD n = 0;
    GetProcessHandleCount(GetCurrentProcess(), &n);
    return n;
}

TEST_F(Soak, ThousandRunsLeaveNoCaptureFileAndNoHandle) {
    int runs = 1000;
    if (const char* text = std::getenv("KIV_SOAK_RUNS")) runs = std::atoi(text);
    copyProbe("quiz.EXE");
    writeFile("fail.BAT", "@echo failing\r\n@exit /b 255\r\n");

    // Each run alternates between an EXE with output, a batch file ending in -1, and a refused
    // call, so the success, failure and refusal paths are all repeated.
    auto once = [&](int i) {
        char out[128];
        switch (i % 3) {
        case 0: {
            Argv a({"quiz", "--bytes", "64"});
            return run(a, out, sizeof out) == 0;
        }
        case 1: {
            Argv a({"fail", "a&b"});
            return run(a, out, sizeof out) == -1;
        }
        default: {
            Argv a({"quiz", "a\r"});
            return run(a, out, sizeof out) == -1;
        }
        }
    };
    // Warm-up: the first runs open handles the process keeps for good (loader, console).
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(once(i));
    DWORD before = handleCount();
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    int wrong = 0;
    for (int i = 0; i < runs; ++i)
        if (!once(i)) ++wrong;
    QueryPerformanceCounter(&end);
    DWORD after = handleCount();
    double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    std::printf("%d runs in %.1f s (%.1f ms per run); handles %lu before, %lu after\n", runs, seconds,
                runs ? 1000.0 * seconds / runs : 0.0, static_cast<unsigned long>(before),
                static_cast<unsigned long>(after));
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(captureFilesLeft(), 0);
    // Two handles leak per run (process and thread) or one (the file) if clean-up were missed,
    // so 1,000 runs would show hundreds; a few are allowed for Wine's own lazily opened handles.
    EXPECT_LE(after, before + 4);
}

} // namespace
} // namespace runnertest
