// The C command's addresses: a name's IPv6 and IPv4 addresses tried in turn until one answers,
// each given its share of the link's time, with the native look-up answering a name the
// machine's own files do not hold. The literals and a name the system knows are in
// tests/scenarios/ipgate/ipv6_test.cpp, natively and under Wine.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "ipgate/ip_address.h"
#include "tests/native/ipgate/telnet_fixture.h"

using namespace telnettest;
using ipgate::IpAddress;

namespace {

constexpr char kName[] = "station.test";

IpAddress address(const char* text) {
    IpAddress a{};
    EXPECT_TRUE(ipgate::parseAddress(text, a)) << text;
    return a;
}

// A listener on 127.0.0.1:port whose accept queue is full: connects to it get no answer, as
// with a station whose address does not route.
class SilentListener {
public:
    explicit SilentListener(uint16_t port) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 0) != 0) return;
        for (int& f : fillers_) { // connected but never accepted: the queue holds no more
            f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        // Silent once a connection waits in the queue of length 0 (Linux keeps one there).
        pollfd waiting{listener_, POLLIN, 0};
        ok_ = poll(&waiting, 1, 5000) == 1;
    }
    ~SilentListener() {
        for (int f : fillers_)
            if (f >= 0) close(f);
        if (listener_ >= 0) close(listener_);
    }
    bool ok() const { return ok_; }

private:
    int listener_ = -1;
    int fillers_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    bool ok_ = false;
};

// 127.0.0.1:port bound but not listening: connects there are refused, and nobody else takes it.
class RefusingAddress {
public:
    explicit RefusingAddress(uint16_t port) {
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ok_ = socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RefusingAddress() {
        if (socket_ >= 0) close(socket_);
    }
    bool ok() const { return ok_; }

private:
    int socket_ = -1;
    bool ok_ = false;
};

class OutgoingLink : public TelnetPort {
protected:
    void TearDown() override {
        plat::setNativeHostAddresses(nullptr, nullptr, 0);
        TelnetPort::TearDown();
    }
    void nameHas(std::initializer_list<IpAddress> addresses) {
        plat::setNativeHostAddresses(kName, addresses.begin(), addresses.size());
    }
};

// Every address of the name that does not answer is passed over, whatever the family; the link
// fails once, when none is left. Without a time of the driver's own (link_timeout_seconds = 0)
// the system's answers alone move the link on.
TEST_F(OutgoingLink, EachAddressOfANameIsTriedUntilOneAnswers) {
    openPort(2);
    state()->linkTimeoutMs = 0;
    // A station on ::1, and its port on 127.0.0.1 held by a socket that refuses connects.
    std::unique_ptr<LoopbackStation> stationOnIpv6;
    std::unique_ptr<RefusingAddress> refusing;
    for (int tries = 0; tries < 20 && !(refusing && refusing->ok()); ++tries) {
        refusing.reset();
        stationOnIpv6.reset(new LoopbackStation(true));
        ASSERT_TRUE(stationOnIpv6->listening());
        refusing.reset(new RefusingAddress(stationOnIpv6->port()));
    }
    ASSERT_TRUE(refusing->ok());
    LoopbackStation& station = *stationOnIpv6;
    const std::string port = std::to_string(station.port());
    const IpAddress v4 = address("127.0.0.1"), v6 = address("::1");
    {
        SCOPED_TRACE("IPv4 refused, then IPv6");
        nameHas({v4, v6});
        EXPECT_EQ(1, command(1, "C w1xyz " + std::string(kName) + " " + port));
        Caller peer;
        ASSERT_TRUE(station.accept(peer));
        ASSERT_GE(waitForText("(1) CONNECTED to W1XYZ"), 0);
        EXPECT_EQ(1, write(1, "over ipv6\r"));
        EXPECT_EQ("over ipv6\r", peer.receiveBytes(10));
        EXPECT_EQ(1, command(1, "D"));
        ASSERT_GE(waitForText("(1) DISCONNECTED fm W1XYZ"), 0);
    }
    {
        SCOPED_TRACE("nobody on any address");
        events.clear();
        const std::string nobody = std::to_string(freeTcpPort());
        nameHas({v6, v4, v6});
        EXPECT_EQ(1, command(2, "C w2xyz " + std::string(kName) + " " + nobody));
        ASSERT_GE(waitForText("(2) DISCONNECTED fm W2XYZ"), 0);
        EXPECT_EQ((std::vector<std::string>{"(2) LINK FAILURE with W2XYZ", "(2) DISCONNECTED fm W2XYZ"}),
                  commandTexts());
        EXPECT_EQ(ipgate::Free, channel(2).state);
    }
}

// An address that does not answer has its share of link_timeout_seconds, then the next one is
// tried; with no address answering, the link fails when its time is up.
TEST_F(OutgoingLink, AnAddressThatDoesNotAnswerGivesWayWithinTheLinksTime) {
    openPort(2);
    state()->linkTimeoutMs = 2000;
    // A station on ::1 and a silent listener on 127.0.0.1 with the same port, which the system
    // picks for the station: another one when that port is taken on 127.0.0.1.
    std::unique_ptr<LoopbackStation> stationOnIpv6;
    std::unique_ptr<SilentListener> silent;
    for (int tries = 0; tries < 20 && !(silent && silent->ok()); ++tries) {
        silent.reset();
        stationOnIpv6.reset(new LoopbackStation(true));
        ASSERT_TRUE(stationOnIpv6->listening());
        silent.reset(new SilentListener(stationOnIpv6->port()));
    }
    ASSERT_TRUE(silent->ok());
    LoopbackStation& station = *stationOnIpv6;
    const IpAddress v4 = address("127.0.0.1"), v6 = address("::1");
    const std::string port = std::to_string(station.port());

    nameHas({v4, v6});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, command(1, "C w1xyz " + std::string(kName) + " " + port));
    Caller peer;
    ASSERT_TRUE(station.accept(peer, 10000));
    ASSERT_GE(waitForText("(1) CONNECTED to W1XYZ", 10000), 0);
    const double movedOn = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    nameHas({v4, v4});
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, command(2, "C w2xyz " + std::string(kName) + " " + port));
    ASSERT_GE(waitForText("(2) DISCONNECTED fm W2XYZ", 10000), 0);
    const double failed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::vector<std::string> texts = commandTexts();
    EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "(2) LINK FAILURE with W2XYZ"));
    EXPECT_EQ(ipgate::Connected, channel(1).state) << "the other link stays";
    std::printf("figure (native): link time 2 s; a silent first address gave way to ::1 after %.0f ms; two silent "
                "addresses failed after %.0f ms\n",
                movedOn, failed);
}

} // namespace
