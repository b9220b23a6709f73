// Many runs in a row through generic.dll: no capture file and no handle may be left behind.
// KIV_SOAK_RUNS sets the count (default 300). The time taken is printed, never asserted.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "tests/support/win32_host.h"
#include "tests/win32/generic/runner_fixture.h"

namespace runnertest {
namespace {

using Soak = RunnerTest;

// What the system reports; Wine's GetProcessHandleCount answers 0 (checked), so the test also
// counts for itself.
DWORD reportedHandleCount() {
    DWORD n = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &n)) return 0xFFFFFFFF;
    return n;
}

TEST_F(Soak, RunsInARowLeaveNoCaptureFileAndNoHandle) {
    // 1,000 runs took 176 s under Wine on our machine (about 176 ms each), too long for every CI
    // pass; CI runs 300 and KIV_SOAK_RUNS=1000 gives the full count.
    int runs = 300;
    if (const char* text = std::getenv("KIV_SOAK_RUNS")) runs = std::atoi(text);
    copyProbe("quiz.EXE");
    writeFile("fail.BAT", "@echo failing\r\n@exit /b 255\r\n");

    // Every run starts the interpreter and a program: an EXE with output, or a batch file
    // ending in -1, in turn. Every tenth run is followed by two refused calls (CR in an
    // argument; a word a batch file may not have), so the success, failure and refusal paths
    // are all repeated.
    auto once = [&](int i) {
        char out[128];
        bool ok;
        if (i % 2 == 0) {
            Argv a({"quiz", "--bytes", "64"});
            ok = run(a, out, sizeof out) == 0;
        } else {
            Argv a({"fail", "a-b"});
            ok = run(a, out, sizeof out) == -1;
        }
        if (i % 10 == 9) {
            Argv a({"quiz", "a\r"});
            ok = run(a, out, sizeof out) == -1 && ok;
            Argv b({"fail", "a&b"});
            ok = run(b, out, sizeof out) == -1 && ok;
        }
        return ok;
    };
    // The count sees a handle come and go.
    const long base = testsupport::processHandles();
    HANDLE probeHandle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(testsupport::processHandles(), base + 1);
    CloseHandle(probeHandle);
    ASSERT_EQ(testsupport::processHandles(), base);

    // Warm-up: the first runs open handles the process keeps for good (loader, console).
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(once(i));
    const long before = testsupport::processHandles();
    DWORD reportedBefore = reportedHandleCount();
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    int wrong = 0;
    for (int i = 0; i < runs; ++i)
        if (!once(i)) ++wrong;
    QueryPerformanceCounter(&end);
    const long after = testsupport::processHandles();
    DWORD reportedAfter = reportedHandleCount();
    double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    std::printf("%d runs in %.1f s (%.1f ms per run); open handles %lu before, %lu after; "
                "GetProcessHandleCount %lu before, %lu after\n",
                runs, seconds, runs ? 1000.0 * seconds / runs : 0.0, static_cast<unsigned long>(before),
                static_cast<unsigned long>(after), static_cast<unsigned long>(reportedBefore),
                static_cast<unsigned long>(reportedAfter));
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(captureFilesLeft(), 0);
    // Two handles leak per run (process and thread) or one (the file) if clean-up were missed,
    // so 1,000 runs would show hundreds; a few are allowed for Wine's own lazily opened handles.
    EXPECT_LE(after, before + 4);
}

} // namespace
} // namespace runnertest
