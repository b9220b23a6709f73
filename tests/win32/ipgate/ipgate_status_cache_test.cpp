// The send-buffer size of a channel socket is not asked at every status computation: it is
// asked when the channel gets its socket, at most once a second while the channel sends (its
// queue holds bytes, or its socket took some within the last two seconds), and otherwise only
// by the worker once a minute. The host must not see the difference: one scripted session of
// logins, writes, disconnections and reconnections, run with that rule and with the size asked
// at every computation, gives the same events, in the same order, with the same fields.
#include <cstdio>

#include "tests/win32/ipgate/linked_driver.h"

using namespace ipgatetest;
using testsupport::TcpClient;

namespace {

class StatusCache : public LinkedDriver {
protected:
    // Every event the host has read so far, one line each.
    std::vector<std::string> eventLog() {
        std::vector<std::string> log;
        for (const Event& e : host->events()) {
            char line[320];
            if (e.kind == KIV_KIND_STATUS) {
                KivChannelStatus s = statusOf(e);
                std::snprintf(line, sizeof line, "status %d: pending %d, state %d, free %d, tag %d, reserved %d %d",
                              e.channel, s.pendingFrames, s.stateCode, s.freeBuffers, s.hostTag, s.reserved1,
                              s.reserved2);
            } else {
                std::snprintf(line, sizeof line, "kind %d on %d: %s", e.kind, e.channel, e.data.c_str());
            }
            log.push_back(line);
        }
        return log;
    }
    // Logs in, then waits for the next pass to report the new connection before the session
    // goes on, so that the report comes from the worker in both runs and not from a write.
    bool logInReported(TcpClient& c, const std::string& call, int32_t channel) {
        const size_t from = host->events().size();
        return logIn(c, call, channel) && connectedReported(channel, from);
    }
    bool connectedReported(int32_t channel, size_t from) {
        return host->waitUntil([&] {
            std::vector<Event> all = host->events();
            for (size_t i = from; i < all.size(); ++i)
                if (all[i].kind == KIV_KIND_STATUS && all[i].channel == channel && statusOf(all[i]).stateCode == 1)
                    return true;
            return false;
        });
    }
    bool countOf(int32_t kind, int32_t channel, size_t n) {
        return host->waitUntil([&] { return eventsOf(kind, channel).size() >= n; });
    }

    std::vector<std::string> scriptedSession(bool cache) {
        host->clearEvents();
        openPort(3);
        state()->sendBufferCache = cache;
        TcpClient a, b;
        EXPECT_TRUE(logInReported(a, "k1abc", 1));
        for (int32_t tag : {11, 12, 13}) write(1, "line " + std::to_string(tag) + "\r", tag);
        a.receiveUntil("line 13\r\n");
        EXPECT_TRUE(logInReported(b, "w2def", 2));
        write(2, "for you\r", 21);
        b.receiveUntil("for you\r\n");
        a.send("hello\r\n");
        EXPECT_TRUE(countOf(KIV_KIND_DATA, 1, 1));
        Sleep(2100); // the channel has stopped sending: the next write asks its size again (real time under Wine)
        write(1, "later\r", 14);
        a.hangUp();
        EXPECT_TRUE(waitForText("(1) DISCONNECTED fm K1ABC"));
        command(2, "D");
        EXPECT_TRUE(waitForText("(2) DISCONNECTED fm W2DEF"));
        TcpClient again;
        EXPECT_TRUE(logInReported(again, "k1abc", 1));
        write(1, "welcome back\r", 31);
        again.receiveUntil("back\r\n");
        testsupport::LoopbackStation station;
        const size_t beforeLink = host->events().size();
        EXPECT_EQ(1, command(3, "C w3xyz 127.0.0.1 " + std::to_string(station.port())));
        testsupport::LoopbackCaller peer;
        EXPECT_TRUE(station.accept(peer));
        EXPECT_TRUE(waitForText("(3) CONNECTED to W3XYZ"));
        EXPECT_TRUE(connectedReported(3, beforeLink));
        write(3, "raw\n", 41);
        peer.receiveBytes(4);
        peer.hangUp();
        EXPECT_TRUE(waitForText("(3) DISCONNECTED fm W3XYZ"));
        again.hangUp();
        EXPECT_TRUE(waitForText("(1) DISCONNECTED fm K1ABC", 8000) && countOf(KIV_KIND_COMMAND, 1, 3));
        Sleep(1100); // the channels' last asks while they send report nothing (real time under Wine)
        std::vector<std::string> log = eventLog();
        closePort();
        return log;
    }
};

TEST_F(StatusCache, HostSeesTheSameEventsWithAndWithoutIt) {
    const std::vector<std::string> cached = scriptedSession(true);
    const std::vector<std::string> askedEveryTime = scriptedSession(false);
    size_t statuses = 0;
    for (const std::string& line : cached) statuses += line.rfind("status", 0) == 0;
    EXPECT_GE(statuses, 9u) << "the session reports connections and writes";
    EXPECT_EQ(askedEveryTime, cached);
    for (const std::string& line : cached) std::printf("  %s\n", line.c_str());
}

} // namespace
