// The node driver's sessions as a host sees them, natively and under Wine, over the simulated
// node library: a session from C to the disconnection report, the order in which a node
// message is handled, unknown streams, node answers out of bounds, monitored frames and Unproto
// writes, the close, and commands and parameters that must change nothing else.
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/scenarios/zel/node_host_test.h"
#include "tests/scenarios/zel/node_window.h"

using testsupport::HostEvent;
using testsupport::HostNotification;
using testsupport::nodeConfig;

namespace {

using zelscenario::Calls;
using zelscenario::kHostPort;
using Events = std::vector<HostEvent>;

// BEACON (command) from N0SIM-1 via RELAY (repeated), UI with PID F0 and "hi", in the
// MonitorBuffer layout: 4 bytes, node port 0x85 (port 5, bit 7 ignored), 2 bytes, the frame.
const std::uint8_t kMonitoredFrame[] = {0,    0,    0,    0,    0x85, 0,    0,    0x84, 0x8A, 0x82, 0x86,
                                        0x9E, 0x9C, 0xE0, 0x9C, 0x60, 0xA6, 0x92, 0x9A, 0x40, 0x62, 0xA4,
                                        0x8A, 0x98, 0x82, 0xB2, 0x40, 0xE1, 0x03, 0xF0, 'h',  'i'};

Calls besidesPoll(const Calls& calls) {
    Calls out;
    for (auto& c : calls)
        if (c.rfind("TXCount(", 0) != 0 && c != "GetFreeBuffs()") out.push_back(c);
    return out;
}

class NodeSessions : public zelscenario::NodeHostTest {
protected:
    // Opens with `channels` channels over `streams` free node streams (1..streams).
    void open(std::int32_t channels, std::int32_t streams, std::int32_t nodePort = 1) {
        SimAddStreams(1, streams);
        ASSERT_EQ(1, host.open(kHostPort, nodeConfig(channels, "N0CALL", nodePort)));
    }
    // What the node signals in `fn`, handled by the hidden window at once; the calls it made.
    template <typename Fn>
    Calls signalled(Fn fn) {
        return callsOf([&] {
            fn();
            deliverNodeMessages();
        });
    }
    // Waits for `count` events, then takes every event (and notification) read so far.
    Events take(size_t count, std::vector<HostNotification>* notifications = nullptr) {
        host.waitUntil([&] { return host.events().size() >= count; }, 3000);
        Events e = host.events();
        if (notifications) *notifications = host.notifications();
        host.clearEvents();
        return e;
    }
    // No event read and none waiting in the driver.
    bool nothingQueued() {
        bool waiting = false;
        host.onHostThread([&] {
            HostEvent e;
            waiting = host.read(kHostPort, e);
        });
        return !waiting && host.events().empty();
    }
    // Connects the stream's session as the node reports it, and takes its two reports.
    void connected(std::int32_t stream, const char* call = "G4XYZ") {
        signalled([&] { SimConnect(stream, call); });
        ASSERT_EQ(2u, take(2).size());
    }
    // The text's length without its NUL, as hosts give it: a 256-character text still passes.
    std::int32_t command(std::int32_t channel, const std::string& text) {
        return host.write(kHostPort, KIV_KIND_COMMAND, channel, text.c_str(), static_cast<std::int32_t>(text.size()),
                          nullptr);
    }
    std::int32_t parameter(const char* text) {
        return host.stat(kHostPort, KIV_STAT_PARAMETER, 0, const_cast<char*>(text));
    }
    Calls linked(std::int32_t channel, const std::string& callsign) {
        const std::string c = std::to_string(channel);
        return {"SessionControl(" + c + ",1,0)", "SendMsg(" + c + ",\"*** Linked to " + callsign + "\\r\")"};
    }
};

TEST_F(NodeSessions, ASessionFromConnectToDisconnect) {
    open(2, 2);
    // Only the node's report connects a channel: before it, D asks nothing.
    EXPECT_TRUE(callsOf([&] { EXPECT_EQ(0, command(1, "D")); }).empty());
    for (const char* text : {"C", "c", "C N0XYZ via RELAY", "C\t"})
        EXPECT_EQ(linked(1, "N0CALL"), callsOf([&] { EXPECT_EQ(1, command(1, text)) << text; })) << text;
    EXPECT_TRUE(nothingQueued());
    EXPECT_TRUE(callsOf([&] { EXPECT_EQ(0, command(1, "D")); }).empty());

    EXPECT_EQ(Calls({"SessionState(1)", "GetCallsign(1)", "TXCount(1)", "GetFreeBuffs()"}),
              signalled([&] { SimConnect(1, "N0XYZ"); }));
    Events e = take(2);
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(KIV_KIND_COMMAND, e[0].kind);
    EXPECT_EQ(1, e[0].channel);
    EXPECT_EQ("(1) CONNECTED to N0XYZ", e[0].data);
    EXPECT_EQ(KIV_KIND_STATUS, e[1].kind);
    EXPECT_EQ(1, e[1].status().stateCode);

    // A data write goes to the stream and is reported with the host's tag.
    const std::string bytes("line one\rline\x00two\r", 18);
    std::int32_t tag = 5;
    EXPECT_EQ(Calls({"SendMsg(1,\"line one\\rline\\x00two\\r\")", "GetFreeBuffs()"}), callsOf([&] {
                  EXPECT_EQ(1, host.write(kHostPort, KIV_KIND_DATA, 1, bytes.data(),
                                          static_cast<std::int32_t>(bytes.size()), &tag));
              }));
    e = take(1);
    ASSERT_EQ(1u, e.size());
    const KivChannelStatus s = e[0].status();
    EXPECT_EQ(KIV_KIND_STATUS, e[0].kind);
    EXPECT_EQ(1, e[0].channel);
    EXPECT_EQ(0, s.pendingFrames);
    EXPECT_EQ(1, s.stateCode);
    EXPECT_EQ(100, s.freeBuffers);
    EXPECT_EQ(5, s.hostTag);
    EXPECT_EQ(0, s.reserved1);
    EXPECT_EQ(0, s.reserved2);
    // The next poll reports only when the count changed, and with tag 0.
    EXPECT_EQ(Calls({"TXCount(1)", "GetFreeBuffs()"}), callsOf(tickNodeTimer));
    EXPECT_TRUE(nothingQueued());
    callsOf([&] {
        SimSetTxCount(1, 1);
        tickNodeTimer();
    });
    e = take(1);
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(1, e[0].status().pendingFrames);
    EXPECT_EQ(0, e[0].status().hostTag);

    EXPECT_EQ(Calls({"GetMsg(1)"}), besidesPoll(signalled([&] { SimQueueMessage(1, "answer\r", 7); })));
    e = take(1);
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(KIV_KIND_DATA, e[0].kind);
    EXPECT_EQ(1, e[0].channel);
    EXPECT_EQ("answer\r", e[0].data);

    EXPECT_EQ(Calls({"SessionControl(1,2,0)"}), callsOf([&] { EXPECT_EQ(1, command(1, "d")); }));
    // Still connected until the node reports the end: D asks again.
    EXPECT_EQ(Calls({"SessionControl(1,2,0)"}), callsOf([&] { EXPECT_EQ(1, command(1, "D")); }));
    EXPECT_EQ(Calls({"SessionState(1)"}), signalled([&] { SimDisconnect(1); })); // not polled any more
    e = take(1);
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(KIV_KIND_COMMAND, e[0].kind);
    EXPECT_EQ("(1) DISCONNECTED fm ZEL", e[0].data);
    EXPECT_TRUE(callsOf([&] { EXPECT_EQ(0, command(1, "D")); }).empty()) << "no longer connected";
    // A data write to a channel not connected is dropped.
    for (std::int32_t ch : {1, 0})
        EXPECT_TRUE(callsOf([&] { EXPECT_EQ(1, host.write(kHostPort, KIV_KIND_DATA, ch, "late\r", 5, &tag)); }).empty())
            << ch;
    EXPECT_TRUE(nothingQueued());
}

TEST_F(NodeSessions, ANodeMessageRunsMonitorThenDataThenStateAndThePollLast) {
    open(3, 3);
    connected(1);
    ASSERT_EQ(1, parameter("M 1"));
    EXPECT_EQ(Calls({"GetRaw(2)", "GetMsg(2)", "SessionState(2)", "GetCallsign(2)", "TXCount(1)", "GetFreeBuffs()",
                     "TXCount(2)", "GetFreeBuffs()"}),
              signalled([&] {
                  SimQueueFrameAs(2, nullptr, 0, 0, 0); // an empty frame: one GetRaw, nothing decoded
                  SimQueueMessageAs(2, "ping\r", 5, INT32_MIN, INT32_MIN);
                  SimSetSession(2, 1, 1, "G4XYZ-12", 8);
                  SimSignal(2, 7);
              }));
    std::vector<HostNotification> n;
    Events e = take(3, &n);
    ASSERT_EQ(3u, e.size());
    EXPECT_EQ(KIV_KIND_DATA, e[0].kind);
    EXPECT_EQ("ping\r", e[0].data);
    EXPECT_EQ(KIV_KIND_COMMAND, e[1].kind);
    EXPECT_EQ("(2) CONNECTED to G4XYZ-12", e[1].data);
    EXPECT_EQ(KIV_KIND_STATUS, e[2].kind);
    EXPECT_EQ(1, e[2].status().stateCode);
    // The host's notification: the kind, the channel high and the port low.
    ASSERT_EQ(3u, n.size());
    EXPECT_EQ(static_cast<std::uintptr_t>(KIV_KIND_COMMAND), n[1].wParam);
    EXPECT_EQ((2 << 16) | kHostPort, static_cast<std::int32_t>(n[1].lParam));
}

TEST_F(NodeSessions, UnknownStreamsReportOnChannelMinusOneAndChangeNoChannel) {
    open(2, 2);
    signalled([&] {
        SimQueueMessageAs(99, "stray", 5, INT32_MIN, INT32_MIN);
        SimSetSession(99, 1, 1, "G4XYZ", 5);
        SimSignalWindow(SimStreamWindow(1), 99, 6);
    });
    std::vector<HostNotification> n;
    Events e = take(2, &n);
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(KIV_KIND_DATA, e[0].kind);
    EXPECT_EQ(-1, e[0].channel);
    EXPECT_EQ("stray", e[0].data);
    EXPECT_EQ(KIV_KIND_COMMAND, e[1].kind);
    EXPECT_EQ(-1, e[1].channel);
    EXPECT_EQ("(-1) CONNECTED to G4XYZ", e[1].data);
    ASSERT_EQ(2u, n.size());
    for (auto& note : n) EXPECT_EQ(-1, KIV_NOTIFY_CHANNEL(note.lParam));

    signalled([&] {
        SimSetSession(99, 0, 1, nullptr, 0);
        SimSignalWindow(SimStreamWindow(1), 99, 4);
    });
    e = take(1);
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(-1, e[0].channel);
    EXPECT_EQ("(-1) DISCONNECTED fm ZEL", e[0].data);
    // No channel was connected, and each still announces the port's callsign.
    for (std::int32_t ch : {1, 2}) {
        EXPECT_TRUE(callsOf([&] { EXPECT_EQ(0, command(ch, "D")); }).empty()) << ch;
        EXPECT_EQ(linked(ch, "N0CALL"), callsOf([&] { EXPECT_EQ(1, command(ch, "C")); })) << ch;
    }
}

TEST_F(NodeSessions, ReceivedLengthsOutsideAnEventAreNotPassedOn) {
    open(1, 1);
    const std::string full(300, 'x');
    struct Case {
        std::int32_t bytes, reported;
        bool event;
    } cases[] = {{0, 0, false},     {1, 1, true},         {256, 256, true}, {257, 257, false},        {300, 300, false},
                 {300, 301, false}, {300, 100000, false}, {5, -1, false},   {5, INT32_MIN + 1, false}};
    for (auto& c : cases) {
        signalled([&] {
            SimQueueMessageAs(1, full.data(), c.bytes, c.reported, 0);
            SimSignal(1, 2);
        });
        if (!c.event) {
            EXPECT_TRUE(nothingQueued()) << c.reported;
            continue;
        }
        Events e = take(1);
        ASSERT_EQ(1u, e.size()) << c.reported;
        EXPECT_EQ(std::string(static_cast<size_t>(c.reported), 'x'), e[0].data);
    }
}

TEST_F(NodeSessions, NodeAnswersOutOfBoundsAreHeldWithinTheBuffers) {
    open(1, 1);
    char call[20];
    std::memset(call, 'K', sizeof call); // no NUL anywhere
    const std::string big(300, 'm');
    signalled([&] {
        SimSetSession(1, 1, 1, call, 20);
        SimQueueMessageAs(1, big.data(), 300, 5000, 1);
        SimQueueMessageAs(1, big.data(), 256, 256, 0);
        SimSignal(1, 6);
    });
    Events e = take(3);
    ASSERT_EQ(3u, e.size());
    EXPECT_EQ(std::string(256, 'm'), e[0].data); // the 5000 was refused, the 256 passed
    EXPECT_EQ("(1) CONNECTED to KKKKKKKKK", e[1].data);
    EXPECT_EQ(KIV_KIND_STATUS, e[2].kind);
}

// A link set up with SABME numbers its frames modulo 128: the driver reads its I and S frames
// with two-byte control fields from one monitor message to the next, until the link ends, and
// forgets it with the port.
TEST_F(NodeSessions, MonitoredLinksSetUpWithSabmeShowTwoByteControlFieldsUntilTheyEnd) {
    // MonitorBuffer prefix (port 0), then N0BBB (command) from N0AAA.
    const std::vector<std::uint8_t> aToB = {0,    0,    0,    0,    0,    0,    0,    0x9C, 0x60, 0x84, 0x84,
                                            0x84, 0x40, 0xE0, 0x9C, 0x60, 0x82, 0x82, 0x82, 0x40, 0x61};
    auto frame = [&](std::vector<std::uint8_t> rest) {
        std::vector<std::uint8_t> f = aToB;
        f.insert(f.end(), rest.begin(), rest.end());
        return f;
    };
    const struct {
        std::vector<std::uint8_t> frame;
        const char* control;
        const char* info;
    } heard[] = {
        {frame({0x7F}), "SABME+", ""},                       // SABME, poll
        {frame({0x02, 0x03, 0xF0, 'h', 'i'}), "I1.1+", "hi"}, // N(S) 1; N(R) 1, poll; PID F0
        {frame({0x53}), "DISC+", ""},
        {frame({0x00, 0x00, 0xF0, 'h', 'i'}), "I0.0^", "hi"}, // still modulo 128 until the answer
        {frame({0x73}), "UA+", ""},
        {frame({0x00, 0xF0, 'h', 'i'}), "I00^", "hi"},        // the link is down: modulo 8
        {frame({0x6F}), "SABME^", ""},                        // a new one, then the port closes
    };
    open(1, 1);
    ASSERT_EQ(1, parameter("M 1"));
    for (const auto& h : heard) {
        signalled([&] { EXPECT_EQ(1, SimMonitorFrame(h.frame.data(), static_cast<std::int32_t>(h.frame.size()))); });
        Events e = take(1);
        ASSERT_EQ(1u, e.size());
        EXPECT_STREQ(h.control, e[0].header.control);
        EXPECT_EQ(h.info, e[0].data);
    }
    ASSERT_EQ(1, host.close(kHostPort));
    SimAddStreams(1, 1);
    ASSERT_EQ(1, host.open(kHostPort, nodeConfig(1, "N0CALL", 1)));
    ASSERT_EQ(1, parameter("M 1"));
    const std::vector<std::uint8_t> iFrame = frame({0x00, 0xF0, 'h', 'i'});
    signalled([&] { EXPECT_EQ(1, SimMonitorFrame(iFrame.data(), static_cast<std::int32_t>(iFrame.size()))); });
    Events e = take(1);
    ASSERT_EQ(1u, e.size());
    EXPECT_STREQ("I00^", e[0].header.control) << "a new port starts with no links";
}

TEST_F(NodeSessions, AMonitoredFrameArrivesAsUnprotoOnChannelZeroAndAnUnprotoWriteReachesSendRaw) {
    open(2, 2, 3);
    EXPECT_EQ(0, SimMonitorFrame(kMonitoredFrame, sizeof kMonitoredFrame)) << "not monitoring before M";
    ASSERT_EQ(1, parameter("M 1"));
    EXPECT_EQ(Calls({"GetRaw(1)", "GetRaw(1)"}), besidesPoll(signalled([&] {
                  EXPECT_EQ(1, SimMonitorFrame(kMonitoredFrame, sizeof kMonitoredFrame));
                  SimQueueFrameAs(1, kMonitoredFrame, sizeof kMonitoredFrame, INT32_MIN, INT32_MIN);
              })));
    Events e = take(2);
    ASSERT_EQ(2u, e.size());
    for (auto& ev : e) {
        EXPECT_EQ(KIV_KIND_UNPROTO, ev.kind);
        EXPECT_EQ(0, ev.channel);
        EXPECT_EQ("hi", ev.data);
        EXPECT_EQ(kHostPort, ev.header.port);
        EXPECT_STREQ("BEACON", ev.header.destination);
        EXPECT_STREQ("N0SIM-1", ev.header.source);
        EXPECT_STREQ("RELAY* ", ev.header.via);
        EXPECT_STREQ("UI^", ev.header.control);
        EXPECT_STREQ("{port 5}", ev.header.portText);
        EXPECT_EQ(0xF0, ev.header.pid);
        EXPECT_EQ(1, ev.header.ui);
    }

    KivFrameHeader h{};
    std::strcpy(h.destination, "CQ");
    std::strcpy(h.source, "N0CALL");
    // The export's last argument carries the frame header for an Unproto write.
    auto unproto = [&](KivFrameHeader* header, std::int32_t length, std::int32_t result) {
        return callsOf([&] {
            EXPECT_EQ(result, host.write(kHostPort, KIV_KIND_UNPROTO, 0, "hi", length,
                                         reinterpret_cast<std::int32_t*>(header)));
        });
    };
    // The port's node port 3; C Q, N 0 C A L L with SSID 0 and the extension bit, UI, PID F0, "hi".
    EXPECT_EQ(Calls({"SendRaw(3,86a24040404060"
                     "9c608682989861"
                     "03f06869,18)"}),
              unproto(&h, 2, 1));
    // Node port 2 from the via text; the token "2" is also a digipeater, as the via text reads.
    std::strcpy(h.source, "N0CALL-7");
    std::strcpy(h.via, "PORT 2 ");
    EXPECT_EQ(Calls({"SendRaw(2,86a24040404060"
                     "9c60868298986e"
                     "6440404040406103f06869,25)"}),
              unproto(&h, 2, 1));
    std::strcpy(h.via, "port 2 RELAY");
    Calls calls = unproto(&h, 2, 1);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(0u, calls[0].rfind("SendRaw(2,", 0));
    // More digipeaters than AX.25 allows: refused, nothing reaches the node.
    std::strcpy(h.via, "R1 R2 R3 R4 R5 R6 R7 R8 R9");
    EXPECT_TRUE(unproto(&h, 2, 0).empty());
    EXPECT_TRUE(unproto(nullptr, 2, 1).empty()) << "no header: nothing sent";
    std::strcpy(h.via, "");
    EXPECT_TRUE(unproto(&h, 0, 0).empty()) << "no text";
    EXPECT_TRUE(nothingQueued());
}

TEST_F(NodeSessions, ClosingEndsSessionsReleasesStreamsAndQueuesNothing) {
    open(3, 2); // channel 3 holds no stream
    connected(2);
    EXPECT_EQ(Calls({"DeallocateStream(0)", "DeallocateStream(1)", "SessionControl(2,2,0)", "DeallocateStream(2)",
                     "DeallocateStream(0)"}),
              callsOf([&] { EXPECT_EQ(1, host.close(12345)); })); // whatever number it names
    // A tick of the timer, as the window would get it were the timer still running: it polls nothing.
    EXPECT_TRUE(callsOf([&] { tickNodeTimer(); }).empty());
    EXPECT_TRUE(host.notifications().empty());
    EXPECT_TRUE(host.events().empty());
    EXPECT_EQ(0, host.close(0));
    // A new opening polls again.
    open(1, 1);
    connected(1);
    callsOf([&] {
        SimSetTxCount(1, 3);
        tickNodeTimer();
    });
    Events e = take(1);
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(3, e[0].status().pendingFrames);
}

TEST_F(NodeSessions, BadCommandsChangeNothingOutsideTheirChannels) {
    open(2, 2);
    EXPECT_TRUE(callsOf([&] {
                    for (std::int32_t ch : {0, -1, 3, 1000, INT32_MIN}) {
                        EXPECT_EQ(0, command(ch, "C")) << ch;
                        EXPECT_EQ(0, command(ch, "D")) << ch;
                        EXPECT_EQ(0, command(ch, "d")) << ch;
                    }
                    EXPECT_EQ(0, command(3, "I TOOFAR"));
                    EXPECT_EQ(0, command(-1, "I TOOFAR"));
                    EXPECT_EQ(0, command(2, "I " + std::string(300, 'Z'))); // refused before the interpreter
                    EXPECT_EQ(0, command(2, "I"));
                    EXPECT_EQ(0, command(1, "I ABCDEFGHIJKL"));
                    for (const char* text : {"X", "Q 5", " C", "\x01", "7"}) EXPECT_EQ(0, command(1, text)) << text;
                }).empty());
    EXPECT_EQ(linked(1, "ABCDEFGHI"), callsOf([&] { EXPECT_EQ(1, command(1, "c")); }));
    EXPECT_EQ(linked(2, ""), callsOf([&] { EXPECT_EQ(1, command(2, "C")); }));
    // A connected channel is not reached from outside the table either.
    connected(1);
    EXPECT_TRUE(callsOf([&] {
                    for (std::int32_t ch : {0, -1, 3, 1000, INT32_MIN}) {
                        EXPECT_EQ(0, command(ch, "C")) << ch;
                        EXPECT_EQ(0, command(ch, "D")) << ch;
                    }
                }).empty());
    EXPECT_TRUE(nothingQueued());
}

TEST_F(NodeSessions, ISetsTheAnnouncedCallsignToItsFirstNineCharacters) {
    open(2, 2);
    struct Case {
        std::string text, callsign;
    } cases[] = {
        {"I   ABCDEFGHIJKL", "ABCDEFGHI"},
        {"i G4XYZ", "G4XYZ"},
        {"I", ""},
        {"I    ", ""},
        {"I123456789", "123456789"},
        {"I " + std::string(254, 'Q'), "QQQQQQQQQ"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(0, command(2, c.text)) << c.text;
        EXPECT_EQ(linked(2, c.callsign), callsOf([&] { ASSERT_EQ(1, command(2, "C")); })) << c.text;
    }
    // Too long for a command: refused before the interpreter, by either export.
    std::string tooLong = "I " + std::string(298, 'Z');
    EXPECT_EQ(0, command(2, tooLong));
    EXPECT_EQ(0, host.stat(kHostPort, KIV_STAT_COMMAND, 2, &tooLong[0]));
    EXPECT_EQ(linked(2, "QQQQQQQQQ"), callsOf([&] { ASSERT_EQ(1, command(2, "C")); }));
}

TEST_F(NodeSessions, BadParametersReRegisterNothingAndTheMaskStays) {
    open(2, 2);
    EXPECT_EQ(Calls({"SetAppl(1,130,-3)", "SetAppl(2,2,-3)", "SetAppl(1,130,12)", "SetAppl(2,2,12)", "SetAppl(1,130,0)",
                     "SetAppl(2,2,0)", "SetAppl(1,2,0)", "SetAppl(1,130,0)"}),
              callsOf([&] {
                  EXPECT_EQ(0, parameter(""));
                  EXPECT_EQ(0, parameter("Q 1"));
                  EXPECT_EQ(1, parameter("A -3"));
                  EXPECT_EQ(1, parameter("a 12x"));
                  EXPECT_EQ(1, parameter("A"));
                  EXPECT_EQ(1, parameter("m 0"));
                  EXPECT_EQ(1, parameter("M x"));
              }));
    EXPECT_TRUE(nothingQueued());
}

struct ParameterCase {
    const char* text;
    std::int32_t result;
    Calls setAppl; // with three channels on streams 1, 2 and 3
};

class Parameters : public NodeSessions, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(Parameters, SetTheMaskOrMonitorSwitchAndReRegister) {
    open(3, 3);
    const ParameterCase& p = GetParam();
    EXPECT_EQ(p.setAppl, callsOf([&] { EXPECT_EQ(p.result, parameter(p.text)); }));
}

// A mask of 1 and the monitor switch on are the values at opening.
INSTANTIATE_TEST_SUITE_P(
    Table, Parameters,
    ::testing::Values(
        ParameterCase{"M1", 1, {"SetAppl(1,130,1)"}}, ParameterCase{"M 1", 1, {"SetAppl(1,130,1)"}},
        ParameterCase{"M0", 1, {"SetAppl(1,2,1)"}}, ParameterCase{"m 0", 1, {"SetAppl(1,2,1)"}},
        ParameterCase{"M", 1, {"SetAppl(1,130,1)"}}, ParameterCase{"Mx", 1, {"SetAppl(1,130,1)"}},
        ParameterCase{"M \t 05", 1, {"SetAppl(1,2,1)"}}, ParameterCase{"M -0", 1, {"SetAppl(1,130,1)"}},
        ParameterCase{"A 5", 1, {"SetAppl(1,130,5)", "SetAppl(2,2,5)", "SetAppl(3,2,5)"}},
        ParameterCase{"A", 1, {"SetAppl(1,130,0)", "SetAppl(2,2,0)", "SetAppl(3,2,0)"}},
        ParameterCase{"A-3", 1, {"SetAppl(1,130,-3)", "SetAppl(2,2,-3)", "SetAppl(3,2,-3)"}},
        ParameterCase{"a12x", 1, {"SetAppl(1,130,12)", "SetAppl(2,2,12)", "SetAppl(3,2,12)"}},
        ParameterCase{"A +7", 1, {"SetAppl(1,130,7)", "SetAppl(2,2,7)", "SetAppl(3,2,7)"}},
        ParameterCase{"A x9", 1, {"SetAppl(1,130,0)", "SetAppl(2,2,0)", "SetAppl(3,2,0)"}},
        ParameterCase{"A - 3", 1, {"SetAppl(1,130,0)", "SetAppl(2,2,0)", "SetAppl(3,2,0)"}},
        ParameterCase{
            "A 99999999999", 1, {"SetAppl(1,130,2147483647)", "SetAppl(2,2,2147483647)", "SetAppl(3,2,2147483647)"}},
        ParameterCase{"A -99999999999",
                      1,
                      {"SetAppl(1,130,-2147483648)", "SetAppl(2,2,-2147483648)", "SetAppl(3,2,-2147483648)"}},
        ParameterCase{"Q 5", 0, {}}, ParameterCase{"", 0, {}}, ParameterCase{" A 5", 0, {}},
        ParameterCase{"5", 0, {}}));

} // namespace
