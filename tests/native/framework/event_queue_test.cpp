// The event queue and its KIVDRV_NOTIFY, on a port record of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "framework/channel_reports.h"
#include "framework/event_queue.h"
#include "platform/linux/native_seams.h"
#include "tests/support/driver_host.h"

using namespace kiv;

namespace {

// Each test gets a fresh host and port. Events go in through pushEvent or pushChannelReport and
// come out through popEvent, while the host records the posted notifications, so the queue and the
// announcements can be checked apart.
class EventQueue : public ::testing::Test {
protected:
    void SetUp() override {
        host.readOnNotify(false); // the test pops the events itself
        messageNumbers().notify = 0xC123;
        port.hostWindow = host.window();
        port.portNumber = 7;
    }
    void TearDown() override { freeAllEvents(&port); }
    testsupport::DriverHost host{"ipgate.dll"};
    DriverPort port;
};

// The length bounds the copy, since the queued bytes carry no NUL.
std::string bytesOf(const DriverEvent* e) { return std::string(reinterpret_cast<char*>(e->data), e->length); }

TEST_F(EventQueue, TextIsQueuedWithoutItsNulAndAnnounced) {
    pushChannelReport(&port, 3, ChannelReport::Connected, "N0CALL");
    DriverEvent* e = popEvent(&port);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ("(3) CONNECTED to N0CALL", bytesOf(e));
    EXPECT_EQ(KIV_KIND_COMMAND, e->kind);
    EXPECT_EQ(3, e->channel);
    freeEvent(e);
    auto posts = host.notifications();
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ(0xC123u, posts[0].message);
    EXPECT_EQ(static_cast<uintptr_t>(KIV_KIND_COMMAND), posts[0].wParam);
    // Channel 3 sits in the high half and port 7 in the low half: 3 * 65536 + 7 = 196615.
    EXPECT_EQ((3 << 16) | 7, posts[0].lParam);
}

// The length -1 is left out of the table because it means text ending in a NUL, which has a test
// of its own.
TEST_F(EventQueue, LengthLimits) {
    struct Case {
        int32_t length;
        bool queued;
    } cases[] = {{-2, false}, {0, true}, {1, true}, {256, true}, {257, false}};
    char bytes[300];
    std::memset(bytes, 'x', sizeof bytes);
    for (const Case& c : cases) {
        host.clearEvents();
        pushEvent(&port, 1, KIV_KIND_DATA, bytes, c.length);
        DriverEvent* e = popEvent(&port);
        EXPECT_EQ(c.queued, e != nullptr) << "length " << c.length;
        EXPECT_EQ(c.queued ? 1u : 0u, host.notifications().size()) << "length " << c.length;
        if (e) {
            EXPECT_EQ(c.length, e->length);
            // An event of length 0 holds a null data pointer, so readers must go by the length.
            EXPECT_EQ(c.length == 0, e->data == nullptr);
        }
        // Reached with a null event for -2 and 257, which freeEvent has to accept.
        freeEvent(e);
    }
}

// The length -1 has the text measured up to its NUL. Both texts are pushed before the first pop,
// so one event, one notification and an empty queue show that the longer text was dropped rather
// than cut to 256.
TEST_F(EventQueue, TextOf256IsQueuedWholeAndOf257NotAtAll) {
    std::string t256(256, 'a'), t257(257, 'a');
    pushEvent(&port, 0, KIV_KIND_COMMAND, t256.c_str(), -1);
    pushEvent(&port, 0, KIV_KIND_COMMAND, t257.c_str(), -1);
    DriverEvent* e = popEvent(&port);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(256, e->length);
    freeEvent(e);
    EXPECT_EQ(nullptr, popEvent(&port));
    EXPECT_EQ(1u, host.notifications().size());
}

TEST_F(EventQueue, RefusedEventReleasesItsHeader) {
    // Under AddressSanitizer a header that was not released shows as a leak.
    auto* header = static_cast<KivFrameHeader*>(std::calloc(1, sizeof(KivFrameHeader)));
    // The queue owns the header from this call on, even though length 300 is refused; the caller
    // must not free it.
    pushEvent(&port, 0, KIV_KIND_UNPROTO, "x", 300, header);
    EXPECT_EQ(nullptr, popEvent(&port));
}

// Each push fails in turn at every allocation it makes, until one gets through: a failed push
// queues and announces nothing, and keeps no block (nor, under AddressSanitizer, its header).
TEST_F(EventQueue, APushThatFailsAtAnyAllocationLeavesNothingBehind) {
    struct Case {
        const char* name;
        void (*push)(DriverPort* port);
    } cases[] = {
        {"bytes and a header",
         [](DriverPort* p) {
             auto* header = static_cast<KivFrameHeader*>(std::calloc(1, sizeof(KivFrameHeader)));
             pushEvent(p, 0, KIV_KIND_UNPROTO, "frame", 5, header);
         }},
        {"no bytes", [](DriverPort* p) { pushEvent(p, 2, KIV_KIND_DATA, nullptr, 0); }},
        {"a channel report", [](DriverPort* p) { pushChannelReport(p, 3, ChannelReport::Connected, "N0CALL"); }},
    };
    for (const Case& c : cases) {
        // n is the allocation made to fail, counted from 1. The loop ends at the first n that the
        // push does not reach, so a push with two allocations runs with n = 1, 2 and 3.
        for (int n = 1;; ++n) {
            host.clearEvents();
            const long blocks = plat::nativeBlocksInUse();
            plat::setNativeFailureAt(n);
            c.push(&port);
            const bool failed = plat::nativeFailureHappened();
            // Disarmed before the checks, so that the pop and the expectations do not run into the
            // planned failure.
            plat::setNativeFailureAt(0);
            if (!failed) {
                DriverEvent* e = popEvent(&port);
                EXPECT_NE(nullptr, e) << c.name;
                freeEvent(e);
                EXPECT_EQ(blocks, plat::nativeBlocksInUse()) << c.name;
                // Ending at n = 1 would mean that no failure was ever tried.
                EXPECT_GT(n, 1) << c.name << ": the push allocates nothing the seam can fail";
                break;
            }
            EXPECT_EQ(nullptr, popEvent(&port)) << c.name << ", allocation " << n;
            EXPECT_TRUE(host.notifications().empty()) << c.name << ", allocation " << n;
            EXPECT_EQ(blocks, plat::nativeBlocksInUse()) << c.name << ", allocation " << n;
        }
    }
}

TEST_F(EventQueue, FirstInFirstOutAndEmptyAfterwards) {
    pushEvent(&port, 1, KIV_KIND_DATA, "a", 1);
    pushEvent(&port, 2, KIV_KIND_DATA, "b", 1);
    pushEvent(&port, 3, KIV_KIND_DATA, "c", 1);
    for (const char* expected : {"a", "b", "c"}) {
        DriverEvent* e = popEvent(&port);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(expected, bytesOf(e));
        freeEvent(e);
    }
    EXPECT_EQ(nullptr, popEvent(&port));
    // The tail left behind by the pops must not be followed by the next push.
    pushEvent(&port, 4, KIV_KIND_DATA, "d", 1);
    DriverEvent* e = popEvent(&port);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ("d", bytesOf(e));
    freeEvent(e);
}

TEST(NotifyParameter, PacksChannelAndPortInSixteenBitsEach) {
    EXPECT_EQ((3 << 16) | 7, notifyLParam(3, 7));
    // Channel -1 keeps its low 16 bits, 0xFFFF, and the result is sign-extended: 0xFFFF0007 as a
    // signed 32-bit number is -65529.
    EXPECT_EQ(static_cast<std::intptr_t>(static_cast<int32_t>(0xFFFF0007u)), notifyLParam(-1, 7));
    // 0x12345 is cut to 0x2345, so that a large port number cannot run into the channel's half.
    EXPECT_EQ((2 << 16) | 0x2345, notifyLParam(2, 0x12345));
}

TEST_F(EventQueue, WithoutHostWindowEventsAreQueuedButNotAnnounced) {
    port.hostWindow = nullptr;
    pushEvent(&port, 1, KIV_KIND_DATA, "a", 1);
    EXPECT_TRUE(host.notifications().empty());
    DriverEvent* e = popEvent(&port);
    EXPECT_NE(nullptr, e);
    freeEvent(e);
}

TEST_F(EventQueue, TwoPushingThreadsLoseNothing) {
    constexpr int kEach = 20000;
    auto pusher = [&](char tag) {
        for (int i = 0; i < kEach; ++i) pushEvent(&port, 1, KIV_KIND_DATA, &tag, 1);
    };
    std::thread a(pusher, 'a'), b(pusher, 'b');
    int counts[2] = {0, 0};
    int total = 0;
    // Popping runs alongside both pushers and ends only at 40000 events; the joins come after it.
    while (total < 2 * kEach) {
        if (DriverEvent* e = popEvent(&port)) {
            ++counts[e->data[0] == 'a' ? 0 : 1];
            ++total;
            freeEvent(e);
        }
    }
    a.join();
    b.join();
    EXPECT_EQ(kEach, counts[0]);
    EXPECT_EQ(kEach, counts[1]);
    EXPECT_EQ(nullptr, popEvent(&port));
}

} // namespace
