#include <gtest/gtest.h>

#include <vector>

#include "tests/scenarios/ipgate/process_resources.h"
#include "tests/support/win32_host.h"

ProcessResources measureProcessResources() { return {testsupport::processHandles(), -1}; }

// The soak's handle check rests on this count; under Wine it must follow sockets and events.
TEST(HandleCount, FollowsSocketsAndEvents) {
    testsupport::startWinsock();
    const long before = testsupport::processHandles();
    ASSERT_GT(before, 0);
    std::vector<SOCKET> sockets;
    for (int i = 0; i < 10; ++i) sockets.push_back(socket(AF_INET, SOCK_STREAM, 0));
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(before + 11, testsupport::processHandles());
    for (SOCKET s : sockets) closesocket(s);
    CloseHandle(event);
    EXPECT_EQ(before, testsupport::processHandles());
}
