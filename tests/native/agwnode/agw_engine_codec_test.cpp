// The AGW engine's frame set and the node's commands and events: each command as the frame the
// engine reads, and each frame the engine sends as the event the node gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agwnode/agw_engine_codec.h"

namespace {

using agw::EngineCommand;
using agw::EngineEvent;
using agw::Frame;
using agw::LinkDownReason;
using Bytes = std::vector<std::uint8_t>;
using Cmd = EngineCommand::Kind;
using Ev = EngineEvent::Kind;

ax25link::Address station(const std::string& text) {
    ax25link::Address a;
    if (!text.empty()) {
        EXPECT_TRUE(ax25link::parseAddress(text, a)) << text;
    }
    return a;
}

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

EngineCommand command(Cmd kind, int port = 0, const std::string& own = "", const std::string& remote = "",
                      const std::string& data = "", std::vector<std::string> via = {}, bool on = false) {
    EngineCommand c;
    c.kind = kind;
    c.port = port;
    c.own = station(own);
    c.remote = station(remote);
    c.data = bytes(data);
    for (const std::string& d : via) c.via.push_back(station(d));
    c.on = on;
    return c;
}

TEST(AgwEngineCodec, EachCommandIsTheFrameTheEngineReads) {
    const std::string nul(1, '\0');
    const struct {
        const char* what;
        EngineCommand c;
        char kind;
        int port, pid;
        const char *from, *to;
        std::string data;
    } cases[] = {
        {"version", command(Cmd::AskVersion), 'R', 0, 0, "", "", ""},
        {"register", command(Cmd::Register, 1, "N0AAA-1"), 'X', 1, 0, "N0AAA-1", "", ""},
        {"unregister", command(Cmd::Unregister, 1, "N0AAA-1"), 'x', 1, 0, "N0AAA-1", "", ""},
        {"monitor on: the toggle", command(Cmd::Monitor, 0, "", "", "", {}, true), 'k', 0, 0, "", "", ""},
        {"monitor off: the same toggle", command(Cmd::Monitor), 'k', 0, 0, "", "", ""},
        {"connect", command(Cmd::Connect, 2, "N0AAA", "N0BBB"), 'C', 2, 0xF0, "N0AAA", "N0BBB", ""},
        {"connect via two", command(Cmd::Connect, 0, "N0AAA", "N0BBB", "", {"DIGI1", "DIGI2-3"}), 'v', 0, 0xF0, "N0AAA",
         "N0BBB",
         "\x02"
         "DIGI1" +
             std::string(5, '\0') + "DIGI2-3" + std::string(3, '\0')},
        {"data", command(Cmd::Send, 0, "N0AAA", "N0BBB", "hi"), 'D', 0, 0xF0, "N0AAA", "N0BBB", "hi"},
        {"disconnect", command(Cmd::Disconnect, 0, "N0AAA", "N0BBB"), 'd', 0, 0, "N0AAA", "N0BBB", ""},
        {"pending count", command(Cmd::AskPending, 0, "N0AAA", "N0BBB"), 'Y', 0, 0, "N0AAA", "N0BBB", ""},
        {"the host's frame, after one byte", command(Cmd::RawFrame, 1, "", "", "abc"), 'K', 1, 0, "", "", nul + "abc"},
    };
    for (const auto& c : cases) {
        const Frame f = agw::frameOf(c.c);
        EXPECT_EQ(c.kind, f.kind) << c.what;
        EXPECT_EQ(c.port, f.port) << c.what;
        EXPECT_EQ(c.pid, f.pid) << c.what;
        EXPECT_EQ(c.from, f.from) << c.what;
        EXPECT_EQ(c.to, f.to) << c.what;
        EXPECT_EQ(bytes(c.data), f.data) << c.what;
    }
}

Frame frame(char kind, int port, const std::string& from, const std::string& to, const std::string& data) {
    Frame f;
    f.kind = kind;
    f.port = static_cast<std::uint8_t>(port);
    f.from = from;
    f.to = to;
    f.data = bytes(data);
    return f;
}

TEST(AgwEngineCodec, EachFrameOfTheEngineIsTheEventTheNodeGets) {
    const std::string nul(1, '\0');
    const std::string ui = std::string(14, 'A') + "\x03\xF0"
                                                  "beacon";
    const struct {
        const char* what;
        Frame f;
        Ev kind;
        const char *own, *remote;
        bool incoming, ok;
        LinkDownReason reason;
        std::uint32_t count;
        std::string data;
    } cases[] = {
        {"called by the far station", frame('C', 1, "N0BBB", "N0AAA", "*** CONNECTED To Station N0BBB\r" + nul),
         Ev::LinkUp, "N0AAA", "N0BBB", true, false, LinkDownReason::Ended, 0, ""},
        {"our connect answered", frame('C', 1, "N0BBB", "N0AAA", "*** CONNECTED With Station N0BBB\r" + nul),
         Ev::LinkUp, "N0AAA", "N0BBB", false, false, LinkDownReason::Ended, 0, ""},
        {"a text of no engine we know: ours", frame('C', 0, "N0BBB", "N0AAA", "connected"), Ev::LinkUp, "N0AAA",
         "N0BBB", false, false, LinkDownReason::Ended, 0, ""},
        {"calls in lower case", frame('C', 0, "n0bbb-2", "n0aaa", ""), Ev::LinkUp, "N0AAA", "N0BBB-2", false, false,
         LinkDownReason::Ended, 0, ""},
        {"ended", frame('d', 0, "N0BBB", "N0AAA", "*** DISCONNECTED From Station N0BBB\r" + nul), Ev::LinkDown, "N0AAA",
         "N0BBB", false, false, LinkDownReason::Ended, 0, ""},
        {"no answer", frame('d', 0, "N0ZZZ", "N0AAA", "*** DISCONNECTED RETRYOUT With N0ZZZ\r" + nul), Ev::LinkDown,
         "N0AAA", "N0ZZZ", false, false, LinkDownReason::RetriesExceeded, 0, ""},
        {"data", frame('D', 0, "N0BBB", "N0AAA", "hello" + nul + "\xFF"), Ev::Data, "N0AAA", "N0BBB", false, false,
         LinkDownReason::Ended, 0, "hello" + nul + "\xFF"},
        {"the count names the pair as asked", frame('Y', 0, "N0AAA", "N0BBB", "\x05\x01" + nul + nul), Ev::Pending,
         "N0AAA", "N0BBB", false, false, LinkDownReason::Ended, 261, ""},
        {"a count without its four bytes", frame('Y', 0, "N0AAA", "N0BBB", "\x05\x01"), Ev::Other, "", "", false, false,
         LinkDownReason::Ended, 0, ""},
        {"registered", frame('X', 2, "N0AAA-1", "", "\x01"), Ev::Registered, "N0AAA-1", "", false, true,
         LinkDownReason::Ended, 0, ""},
        {"registration refused", frame('X', 2, "N0AAA-1", "", nul), Ev::Registered, "N0AAA-1", "", false, false,
         LinkDownReason::Ended, 0, ""},
        {"a frame heard", frame('K', 3, "N0BBB", "CQ", nul + ui), Ev::Heard, "", "N0BBB", false, false,
         LinkDownReason::Ended, 0, ui},
        {"a frame heard from no station", frame('K', 3, "", "", nul + ui), Ev::Heard, "", "", false, false,
         LinkDownReason::Ended, 0, ui},
        {"a raw frame without its byte", frame('K', 3, "N0BBB", "CQ", ""), Ev::Other, "", "", false, false,
         LinkDownReason::Ended, 0, ""},
        {"a link frame of a call that is none", frame('C', 0, "NOT A CALL", "N0AAA", ""), Ev::Other, "", "", false,
         false, LinkDownReason::Ended, 0, ""},
        {"a monitor text", frame('I', 0, "N0BBB", "N0AAA", " 1:Fm N0BBB To N0AAA <I>\r"), Ev::Other, "", "", false,
         false, LinkDownReason::Ended, 0, ""},
    };
    for (const auto& c : cases) {
        const EngineEvent e = agw::eventOf(c.f);
        EXPECT_EQ(c.kind, e.kind) << c.what;
        if (c.kind == Ev::Other) continue;
        EXPECT_EQ(c.f.port, e.port) << c.what;
        EXPECT_EQ(c.own, e.own.text()) << c.what;
        EXPECT_EQ(c.remote, e.remote.text()) << c.what;
        EXPECT_EQ(c.incoming, e.incoming) << c.what;
        EXPECT_EQ(c.ok, e.ok) << c.what;
        EXPECT_EQ(c.reason, e.reason) << c.what;
        EXPECT_EQ(c.count, e.count) << c.what;
        EXPECT_EQ(bytes(c.data), e.data) << c.what;
    }
    Frame version = frame('R', 0, "", "", std::string("\xD0\x07") + nul + nul + "\x11" + nul + nul + nul);
    const EngineEvent v = agw::eventOf(version);
    EXPECT_EQ(Ev::Version, v.kind);
    EXPECT_EQ(2000u, v.major);
    EXPECT_EQ(17u, v.minor);
    version.data.resize(7);
    EXPECT_EQ(Ev::Other, agw::eventOf(version).kind);
}

} // namespace
