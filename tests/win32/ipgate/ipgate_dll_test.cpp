// ipgate.dll under Wine with a real hidden host window that reads events after each
// KIVDRV_NOTIFY and answers KIVDRV_REQUEST: what only Windows has. The sessions that read alike
// in both modes are tests/scenarios/ipgate/telnet_sessions_test.cpp.

#include "tests/win32/ipgate/ipgate_fixture.h"

using namespace ipgatetest;
using testsupport::TcpClient;

namespace {

using IpgateDll = PortFixture;

// A program that the host starts inheriting handles must not keep a caller's connection open.
TEST_F(IpgateDll, ChildProcessesDoNotHoldCallersOpen) {
    openPort(2);
    TcpClient c;
    ASSERT_TRUE(logIn(c, "k1abc", 1));
    char cmd[] = "ipgate_host.exe --sleep 4000";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, cmd, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(1, command(1, "D"));
    EXPECT_TRUE(c.closedByPeer(2000));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(pi.hProcess, 0)); // the child was still running
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

} // namespace
