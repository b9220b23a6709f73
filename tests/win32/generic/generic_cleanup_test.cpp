// Capture files under overlapping calls and programs that leave a process running: each
// call's file goes with its own call, or at the latest with the last process that holds it.
#include <cstdint>
#include <functional>
#include <thread>

#include "generic/program_runner.h"
#include "platform/win32/process_runner_seams.h"
#include "tests/win32/generic/runner_fixture.h"

namespace runnertest {
namespace {

// Polls for up to limitMs; true as soon as the condition holds. Only a hang fails it.
bool within(DWORD limitMs, const std::function<bool()>& condition) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > limitMs) return false;
        Sleep(10);
    }
    return true;
}

class Cleanup : public RunnerTest {
protected:
    void TearDown() override {
        plat::allowHandleListForTests(true);
        RunnerTest::TearDown();
    }
};

// A short call is running its program when a longer one starts its own from another thread;
// the longer one runs until the test releases it. Through generic.dll, and through the same
// code with the handle list left unused, where the shared start-up lock alone must keep the
// short call's file out of the longer call's child.
TEST_F(Cleanup, AnOverlappingLongerCallHoldsNoFileOfTheShorterOne) {
    copyProbe("probe.EXE");
    copyProbe("long.EXE");
    writeFile("short.BAT", "@probe --touch started\r\n@probe --sleep 300\r\n@echo short done\r\n");
    using Entry = std::function<std::int32_t(Argv&, char*, std::uint32_t)>;
    struct Mode {
        const char* what;
        bool handleList;
        Entry call;
    } modes[] = {
        {"generic.dll", true,
         [](Argv& a, char* out, std::uint32_t size) { return svc_(a.argc(), a.argv(), out, size); }},
        {"start-up lock alone", false,
         [](Argv& a, char* out, std::uint32_t size) { return generic::runProgram(a.argc(), a.argv(), out, size); }},
    };
    for (const Mode& mode : modes) {
        plat::allowHandleListForTests(mode.handleList);
        for (const char* marker : {"started", "release", "released"}) DeleteFileA(path(marker).c_str());
        std::int32_t shortResult = -2;
        char shortOut[64] = {};
        std::thread shortCall([&] {
            Argv a({"short"});
            shortResult = mode.call(a, shortOut, sizeof shortOut);
        });
        ASSERT_TRUE(within(20000, [&] { return exists("started"); })) << mode.what;
        std::int32_t longResult = -2;
        std::thread longCall([&] {
            Argv a({"long", "--hold", "release", "released"});
            longResult = mode.call(a, nullptr, 0);
        });
        shortCall.join();
        EXPECT_EQ(shortResult, 0) << mode.what;
        EXPECT_STREQ(shortOut, "short done\r\n") << mode.what;
        // The longer call's own file is there; the short call's is not.
        EXPECT_EQ(captureFilesLeft(), 1) << mode.what;
        writeFile("release", "");
        longCall.join();
        EXPECT_EQ(longResult, 0) << mode.what;
        EXPECT_EQ(captureFilesLeft(), 0) << mode.what;
    }
}

// The batch file starts a program in the background, which inherits the file and runs until
// the test releases it, and ends. The call returns with the output, the background program
// still holding the file; the file goes once that program has ended.
TEST_F(Cleanup, AProcessLeftRunningTakesTheFileWithItWhenItEnds) {
    copyProbe("probe.EXE");
    writeFile("leave.BAT", "@echo before\r\n@start \"\" /b probe.EXE --hold release ended\r\n@echo after\r\n");
    Argv a({"leave"});
    char out[64] = {};
    EXPECT_EQ(svc_(a.argc(), a.argv(), out, sizeof out), 0);
    EXPECT_STREQ(out, "before\r\nafter\r\n");
    EXPECT_EQ(captureFilesLeft(), 1) << "the background program holds the file";
    writeFile("release", "");
    ASSERT_TRUE(within(20000, [&] { return exists("ended"); })) << "the background program never ended";
    EXPECT_TRUE(within(10000, [&] { return captureFilesLeft() == 0; })) << "the capture file outlived every holder";
}

} // namespace
} // namespace runnertest
