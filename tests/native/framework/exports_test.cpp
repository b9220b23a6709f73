// The five exports through the telnet driver built natively, from the inside: registry,
// dispatch, requests, the platform seams. What a host sees of them in both modes is in
// tests/scenarios/framework/driver_contract_test.cpp.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "framework/event_queue.h"
#include "framework/library_events.h"
#include "framework/port_registry.h"
#include "framework/version_text.h"
#include "kivdrv.h"
#include "platform/linux/native_seams.h"
#include "tests/support/driver_host.h"
#include "tests/support/loopback_caller.h"

using namespace kiv;

namespace {

using testsupport::freeTcpPort;

// Tells whether the TCP port is free: without SO_REUSEADDR a bind to it on every local address
// fails while another socket listens there. The probe socket is closed at once, so the check does
// not hold the port itself.
bool canBind(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

KivPortConfig config(uint16_t tcp, int32_t channels, const char* call = "N0CALL") {
    KivPortConfig c{};
    c.tcpPort = tcp;
    c.channelCount = channels;
    // strncpy fills the rest of the field with NULs, and writes none if the call is as long as the
    // field.
    std::strncpy(c.callsign, call, sizeof c.callsign);
    return c;
}

// Every test starts with port 1 open on four channels and a free TCP port, and may open more. The
// unload in TearDown closes them, so a test need not close its own ports.
class Exports : public ::testing::Test {
protected:
    void SetUp() override {
        // Startup result 0 and version 1.1, with the major number in the low byte. It must be set
        // before the open, which starts the library.
        plat::setNativeSocketStartup(0, 0x0101);
        host.readOnNotify(false); // the test reads the events itself
        c1 = config(freeTcpPort(), 4);
        ASSERT_EQ(1, OpenKivDriver(1, host.window(), &c1));
    }
    // Closes whatever is still open and then checks that no port stays linked and no use of the
    // socket library stays counted.
    void TearDown() override {
        onProcessDetach(nullptr, DetachKind::LibraryUnload);
        EXPECT_EQ(nullptr, portRegistry().head);
        EXPECT_EQ(0, plat::nativeSocketLibraryUsers());
    }
    testsupport::DriverHost host{"ipgate.dll"};
    KivPortConfig c1;
};

// The number chosen by the host is the key: a second open of number 1 fails and leaves its record
// at 4 channels, not the 2 of c2. Closing port 2 must free its TCP port only.
TEST_F(Exports, PortsAreFoundByTheirHostNumbers) {
    KivPortConfig c2 = config(freeTcpPort(), 2);
    ASSERT_EQ(1, OpenKivDriver(2, nullptr, &c2));
    ASSERT_NE(nullptr, findPort(2));
    EXPECT_EQ(2, findPort(2)->channelCount);
    EXPECT_EQ(4, findPort(1)->channelCount);
    EXPECT_EQ(0, OpenKivDriver(1, nullptr, &c2)) << "number already open";
    EXPECT_EQ(4, findPort(1)->channelCount) << "the first port is untouched";
    EXPECT_EQ(0, CloseKivDriver(3));
    EXPECT_EQ(1, CloseKivDriver(2));
    EXPECT_EQ(0, CloseKivDriver(2));
    EXPECT_TRUE(canBind(static_cast<uint16_t>(c2.tcpPort))) << "the closed port stopped listening";
    EXPECT_FALSE(canBind(static_cast<uint16_t>(c1.tcpPort))) << "the other port still listens";
}

TEST_F(Exports, OpenRefusesBadConfigurations) {
    KivPortConfig negative = config(freeTcpPort(), -1);
    EXPECT_EQ(0, OpenKivDriver(5, nullptr, &negative));
    EXPECT_EQ(0, OpenKivDriver(6, nullptr, nullptr));
    EXPECT_EQ(nullptr, findPort(5));
    EXPECT_EQ(nullptr, findPort(6));
}

TEST_F(Exports, OnlyTheLowSixteenBitsOfTheTcpPortCount) {
    uint16_t tcp = freeTcpPort();
    KivPortConfig c = config(tcp, 1);
    // Sets bits above the low 16: with tcp 0x2000 the field holds 0x52000, and the listener must
    // still be on 0x2000.
    c.tcpPort = 0x50000 | tcp;
    ASSERT_EQ(1, OpenKivDriver(9, nullptr, &c));
    EXPECT_FALSE(canBind(tcp));
}

TEST_F(Exports, LongCallsignIsCutToNineCharacters) {
    KivPortConfig c{};
    c.tcpPort = freeTcpPort();
    c.channelCount = 1;
    // Ten letters without a NUL: nine are kept, and the port's own copy gets its NUL after the I.
    std::memcpy(c.callsign, "ABCDEFGHIJ", 10); // no NUL inside the field
    ASSERT_EQ(1, OpenKivDriver(3, nullptr, &c));
    EXPECT_STREQ("ABCDEFGHI", findPort(3)->callsign);
}

// Length is accepted from 1 to 256, and a data channel up to the four of port 1. A result of 1 is
// no proof of delivery: data to a free channel, data without a tag, and the kinds 14 and 0 return
// it too.
TEST_F(Exports, WriteDispatchResults) {
    int32_t tag = 5;
    KivFrameHeader header{};
    std::string big(256, 'x');
    struct Case {
        const char* what;
        int32_t kind, channel, length;
        void* extra;
        int32_t expected;
    } cases[] = {
        {"length 0", KIV_KIND_DATA, 1, 0, &tag, 0},
        {"length -1", KIV_KIND_DATA, 1, -1, &tag, 0},
        {"length 257", KIV_KIND_DATA, 1, 257, &tag, 0},
        {"length 256 to a free channel", KIV_KIND_DATA, 1, 256, &tag, 1},
        {"data without a tag", KIV_KIND_DATA, 1, 3, nullptr, 1},
        {"channel above N", KIV_KIND_DATA, 5, 3, &tag, 0},
        {"channel -1", KIV_KIND_DATA, -1, 3, &tag, 0},
        {"unproto to the telnet driver", KIV_KIND_UNPROTO, 0, 3, &header, 1},
        {"kind 14", 14, 1, 3, nullptr, 1},
        {"kind 0", 0, 1, 3, nullptr, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, WriteKivDriver(1, c.kind, c.channel, big.data(), c.length, c.extra)) << c.what;
    }
    EXPECT_EQ(0, WriteKivDriver(2, KIV_KIND_DATA, 1, "x", 1, &tag)) << "port not open";
    int32_t kind = 0;
    const int32_t one = 1;
    EXPECT_EQ(0, ReadKivDriver(&one, &kind, nullptr, nullptr, nullptr, nullptr)) << "nothing was queued";
}

TEST_F(Exports, StatRequests) {
    int32_t value = 0;
    EXPECT_EQ(1, StatKivDriver(1, KIV_STAT_MAX_FRAME, 0, &value, 0));
    EXPECT_EQ(250, value);
    // The probe needs no buffer, unlike the requests in the loop below.
    EXPECT_EQ(1, StatKivDriver(1, KIV_STAT_PROBE, 0, nullptr, 0));
    char text[300] = "A 5";
    EXPECT_EQ(0, StatKivDriver(1, KIV_STAT_PARAMETER, 0, text, 0));
    EXPECT_EQ(0, StatKivDriver(1, 99, 0, text, 0));
    EXPECT_EQ(0, StatKivDriver(1, 0, 0, text, 0));
    EXPECT_EQ(0, StatKivDriver(1, KIV_STAT_COMMAND, 1, const_cast<char*>(""), 0)) << "empty command";
    std::string long257(257, 'D');
    EXPECT_EQ(0, StatKivDriver(1, KIV_STAT_COMMAND, 1, long257.data(), 0)) << "257 characters";
    for (int32_t request : {2, 5, 6, 7, 19, 21})
        EXPECT_EQ(0, StatKivDriver(1, request, 1, nullptr, 0)) << "null buffer, request " << request;
    EXPECT_EQ(0, StatKivDriver(2, KIV_STAT_MAX_FRAME, 0, &value, 0)) << "port not open";
}

TEST_F(Exports, VersionTextFromTheFileVersion) {
    // The numbers are kept between calls, so they are cleared first for the 0.00 below.
    versionNumbers() = {};
    plat::setNativeFileVersion("ipgate.dll", nullptr);
    onProcessAttach(nullptr);
    char text[128];
    ASSERT_EQ(1, StatKivDriver(1, KIV_STAT_VERSION, 0, text, 0));
    EXPECT_STREQ("v0.00 KIV driver for TELNET (Talmor/Dasko-May 13 2001)", text);

    plat::setNativeFileVersion("ipgate.dll", "3, 5, 0, 0");
    // A thread attach reads the version again: 3 and 5 become v3.05, the minor number padded to
    // two digits.
    onThreadAttach(nullptr);
    ASSERT_EQ(1, StatKivDriver(1, KIV_STAT_VERSION, 0, text, 0));
    EXPECT_STREQ("v3.05 KIV driver for TELNET (Talmor/Dasko-May 13 2001)", text);

    // 2 is taken as the major number, while x is no number and leaves the minor at the 5 read
    // before.
    plat::setNativeFileVersion("ipgate.dll", "2,x");
    onThreadAttach(nullptr);
    ASSERT_EQ(1, StatKivDriver(1, KIV_STAT_VERSION, 0, text, 0));
    EXPECT_STREQ("v2.05 KIV driver for TELNET (Talmor/Dasko-May 13 2001)", text) << "minor kept";
    plat::setNativeFileVersion("ipgate.dll", nullptr);
}

TEST_F(Exports, ReadKivDriverDeliversOneEventAndReleasesIt) {
    DriverPort* p = findPort(1);
    auto* h = static_cast<KivFrameHeader*>(std::calloc(1, sizeof(KivFrameHeader)));
    std::strcpy(h->source, "N0CALL");
    pushEvent(p, 0, KIV_KIND_UNPROTO, "info", 4, h);
    pushEvent(p, 2, KIV_KIND_DATA, "ab", 2);
    pushEvent(p, 3, KIV_KIND_COMMAND, "", 0);

    const int32_t portNumber = 1;
    // -9 is a value that no read here delivers, so an untouched output shows.
    int32_t kind = -9, channel = -9, length = -9;
    char data[256];
    KivFrameHeader header;
    std::memset(&header, 0x55, sizeof header);
    ASSERT_EQ(1, ReadKivDriver(&portNumber, &kind, &channel, data, &length, &header));
    EXPECT_EQ(KIV_KIND_UNPROTO, kind);
    EXPECT_EQ(0, channel);
    EXPECT_EQ("info", std::string(data, length));
    EXPECT_STREQ("N0CALL", header.source);

    // The fill is repeated before the second read, where it must survive because a Data event has
    // no header.
    std::memset(&header, 0x55, sizeof header);
    ASSERT_EQ(1, ReadKivDriver(&portNumber, &kind, &channel, data, &length, &header));
    EXPECT_EQ(KIV_KIND_DATA, kind);
    EXPECT_EQ(2, channel);
    EXPECT_EQ("ab", std::string(data, length));
    EXPECT_EQ(0x55, static_cast<unsigned char>(header.source[0])) << "a Data event leaves the header alone";

    std::memset(data, 'z', sizeof data);
    // An event of length 0 still counts as a delivery: the result is 1 and the buffer stays as it
    // was.
    ASSERT_EQ(1, ReadKivDriver(&portNumber, &kind, &channel, data, &length, &header));
    EXPECT_EQ(0, length);
    EXPECT_EQ('z', data[0]) << "no bytes, no write";

    // With the queue empty the result is 0 and the outputs keep their values.
    kind = channel = length = -9;
    EXPECT_EQ(0, ReadKivDriver(&portNumber, &kind, &channel, data, &length, &header));
    EXPECT_EQ(-9, kind);
    EXPECT_EQ(-9, length);
    const int32_t notOpen = 4;
    EXPECT_EQ(0, ReadKivDriver(&notOpen, &kind, &channel, data, &length, &header));
}

TEST_F(Exports, CloseReleasesUndeliveredEvents) {
    KivPortConfig c2 = config(freeTcpPort(), 2);
    ASSERT_EQ(1, OpenKivDriver(2, nullptr, &c2));
    for (int i = 0; i < 10; ++i) pushEvent(findPort(2), 1, KIV_KIND_DATA, "x", 1);
    EXPECT_EQ(1, CloseKivDriver(2)); // under AddressSanitizer a leak would show
    const int32_t two = 2;
    int32_t kind;
    EXPECT_EQ(0, ReadKivDriver(&two, &kind, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(Exports, UnloadClosesEveryPort) {
    KivPortConfig c2 = config(freeTcpPort(), 2);
    ASSERT_EQ(1, OpenKivDriver(2, nullptr, &c2));
    // TearDown calls this a second time with nothing left open, so the detach has to bear being
    // repeated.
    onProcessDetach(nullptr, DetachKind::LibraryUnload);
    EXPECT_EQ(nullptr, portRegistry().head);
    EXPECT_TRUE(canBind(static_cast<uint16_t>(c1.tcpPort)));
    EXPECT_TRUE(canBind(static_cast<uint16_t>(c2.tcpPort)));
}

// Works without the fixture, because the startup answers must be set before the first open.
TEST(SocketLibrary, StartupFailuresAreShownAndRefuseTheOpen) {
    testsupport::DriverHost host{"ipgate.dll"}; // shows no message box, records it
    KivPortConfig c = config(freeTcpPort(), 1);

    plat::setNativeSocketStartup(10091, 0x0101);
    EXPECT_EQ(0, OpenKivDriver(1, nullptr, &c));
    // Startup itself succeeds here, so the library is in use until the open refuses version 0.0
    // and has to release it.
    plat::setNativeSocketStartup(0, 0x0000);
    EXPECT_EQ(0, OpenKivDriver(1, nullptr, &c));
    EXPECT_EQ(0, plat::nativeSocketLibraryUsers()) << "a refused version releases the library";
    plat::setNativeSocketStartup(0, 0x0001); // version 1.0 is accepted
    EXPECT_EQ(1, OpenKivDriver(1, nullptr, &c));
    EXPECT_EQ(1, CloseKivDriver(1));
    plat::setNativeSocketStartup(0, 0x0101);

    const std::vector<testsupport::HostMessageBox> shown = host.takeMessageBoxes();
    // One box for each refused open, in that order; the accepted 1.0 adds none.
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ("Cannot initialize socket library, error 10091: System not ready", shown[0].text);
    EXPECT_EQ("Windows Sockets version 00.00, I need at least 01.00", shown[1].text);
    for (auto& b : shown) {
        EXPECT_EQ("Socket", b.title);
        EXPECT_EQ(0x10u, b.style);
    }
}

TEST(SocketLibrary, FailedFirstOpenReleasesTheLibraryAndBindConflictIsShown) {
    testsupport::DriverHost host{"ipgate.dll"}; // shows no message box, records it
    uint16_t tcp = freeTcpPort();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(tcp);
    // The test takes the port first, on every address since sin_addr is zero, and the driver's own
    // bind then fails.
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    listen(fd, 1);
    KivPortConfig c = config(tcp, 1);
    EXPECT_EQ(0, OpenKivDriver(1, nullptr, &c));
    // The library was started for this open alone, so its failure must bring the count back to 0.
    EXPECT_EQ(0, plat::nativeSocketLibraryUsers());
    const std::vector<testsupport::HostMessageBox> shown = host.takeMessageBoxes();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ("bind con_sock : Address already in use", shown[0].text);
    close(fd);
    EXPECT_EQ(1, OpenKivDriver(1, nullptr, &c)) << "the next open starts the library again";
    EXPECT_EQ(1, plat::nativeSocketLibraryUsers());
    EXPECT_EQ(1, CloseKivDriver(1));
    EXPECT_EQ(0, plat::nativeSocketLibraryUsers());
}

} // namespace
