// The status rule.
#include <gtest/gtest.h>

#include "framework/status_report.h"

using namespace kiv;

// After the memory come pending frames, state code and free buffers. A report is due when the
// pending count or the state differs from the last computation.
TEST(StatusRule, ReportsOnlyChangesAndRemembersEveryComputation) {
    StatusMemory m{0, 0, 0};
    KivChannelStatus s;
    EXPECT_FALSE(computeStatus(m, 0, 0, 500, &s)) << "a free channel reports nothing";
    EXPECT_FALSE(computeStatus(m, 0, 0, 500, &s));
    EXPECT_TRUE(computeStatus(m, 0, 1, 500, &s)) << "connected";
    EXPECT_EQ(1, s.stateCode);
    EXPECT_EQ(500, s.freeBuffers);
    EXPECT_EQ(0, s.reserved1);
    EXPECT_EQ(0, s.reserved2);
    EXPECT_FALSE(computeStatus(m, 0, 1, 500, &s));
    // A Data write with tag 77 adds 1 before its computation: the count 0 now differs.
    m.hostTag = 77;
    // The remembered count goes from 0 to 1 while 0 frames are pending, so a change is seen though
    // the real count never moved.
    m.lastPending += 1;
    EXPECT_TRUE(computeStatus(m, 0, 1, 500, &s));
    EXPECT_EQ(0, s.pendingFrames);
    EXPECT_EQ(77, s.hostTag);
    EXPECT_TRUE(computeStatus(m, 2, 1, 500, &s));
    EXPECT_EQ(77, s.hostTag) << "the tag stays until the next write";
    EXPECT_FALSE(computeStatus(m, 2, 1, 7, &s)) << "free buffers alone are no change";
}
