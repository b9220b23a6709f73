// The node library against the scripted engine, with a window that records what is posted.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agwnode/agw_library.h"
#include "platform/linux/native_seams.h"
#include "platform/linux/native_window.h"
#include "tests/native/agwnode/scripted_engine.h"

namespace agwtest {

struct PostedMessage {
    std::int32_t stream;
    std::uint32_t bits;
};

// Polls until the test holds; false after the time-out.
inline bool eventually(const std::function<bool()>& test, int timeoutMs = 3000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!test()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether a recent line of the library's log holds the text.
inline bool logHas(const agw::AgwLibrary& lib, const std::string& part) {
    for (const std::string& l : lib.log().recent())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

class RecordingWindow : public plat::NativeWindow {
public:
    void posted(std::uint32_t, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard<std::mutex> g(m_);
        posts_.push_back({static_cast<std::int32_t>(wParam), static_cast<std::uint32_t>(lParam)});
        cv_.notify_all();
    }
    std::intptr_t sent(std::uint32_t, std::uintptr_t, std::intptr_t) override { return 0; }

    // Waits for a post to the stream with all of the bits; takes it out.
    bool waitPost(std::int32_t stream, std::uint32_t bits, int timeoutMs = 3000) {
        std::unique_lock<std::mutex> g(m_);
        bool found = false;
        cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
            for (auto it = posts_.begin(); it != posts_.end(); ++it)
                if (it->stream == stream && (it->bits & bits) == bits) {
                    posts_.erase(it);
                    found = true;
                    return true;
                }
            return false;
        });
        return found;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        posts_.clear();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<PostedMessage> posts_;
};

class AgwNodeTest : public ::testing::Test {
protected:
    ScriptedEngine engine;
    RecordingWindow window;
    std::unique_ptr<agw::AgwLibrary> lib;

    agw::NodeSettings settings() {
        agw::NodeSettings s;
        s.enginePort = engine.port();
        s.callsigns = {"N0AAA", "N0AAA-1"};
        s.logFile = "";
        return s;
    }
    void make(const agw::NodeSettings& s) { lib.reset(new agw::AgwLibrary(s, "", "test", {})); }
    void make() { make(settings()); }

    // Registers streams as the driver does at opening; their numbers.
    std::vector<std::int32_t> open(int count, std::int32_t flags = 2, std::int32_t mask = 1) {
        std::vector<std::int32_t> out;
        for (int i = 0; i < count; ++i) {
            std::int32_t s = lib->findFreeStream();
            lib->setAppl(s, flags, mask);
            lib->setHandle(s, &window);
            out.push_back(s);
        }
        return out;
    }
    // Opens streams and waits until the engine has the registrations.
    std::vector<std::int32_t> openLinked(int count, std::int32_t flags = 2) {
        std::vector<std::int32_t> s = open(count, flags);
        EXPECT_TRUE(engine.waitForCount('X', 2));
        return s;
    }

    // The next state change: {state, change}.
    std::pair<std::int32_t, std::int32_t> state(std::int32_t stream) {
        std::int32_t st = -1, ch = -1;
        lib->sessionState(stream, &st, &ch);
        return {st, ch};
    }
    // The state changes waiting on the stream, oldest first; takes them.
    std::vector<std::int32_t> stateChanges(std::int32_t stream) {
        std::vector<std::int32_t> out;
        for (auto st = state(stream); st.second == 1; st = state(stream)) out.push_back(st.first);
        return out;
    }
    std::string callsign(std::int32_t stream) {
        char buffer[20];
        lib->getCallsign(stream, buffer);
        return buffer;
    }
    // Everything waiting on the stream, with each piece's length and count.
    std::string fetch(std::int32_t stream, std::vector<std::pair<int, int>>* pieces = nullptr) {
        std::string out;
        for (;;) {
            std::uint8_t buffer[300];
            std::int32_t length = -1, count = -1;
            lib->getMsg(stream, buffer, &length, &count);
            if (length <= 0) break;
            if (pieces) pieces->push_back({length, count});
            out.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(length));
            if (count == 0) break;
        }
        return out;
    }
    // Waits for data on the stream and fetches it.
    std::string fetchAfterPost(std::int32_t stream) {
        EXPECT_TRUE(window.waitPost(stream, agw::kBitData));
        return fetch(stream);
    }
    void write(std::int32_t stream, const std::string& data) {
        lib->sendMsg(stream, reinterpret_cast<const std::uint8_t*>(data.data()),
                     static_cast<std::int32_t>(data.size()));
    }
    // An incoming link from N0BBB to N0AAA, up on the stream.
    void incomingLink(std::int32_t stream, const std::string& from = "N0BBB", const std::string& to = "N0AAA") {
        engine.send(frame('C', 0, from, to, "*** CONNECTED To Station " + from + "\r" + std::string(1, '\0')));
        ASSERT_TRUE(window.waitPost(stream, agw::kBitState));
        ASSERT_EQ(state(stream), std::make_pair(1, 1));
    }
    // Returns once the engine has every frame the library queued before this call: a raw frame
    // goes out behind them (frames leave in order) and is waited for. Checks that "nothing was
    // sent" rely on this rather than on a pause.
    void barrier() {
        static std::uint8_t mark = 0;
        std::vector<std::uint8_t> f = {0x82, 0xa0, 0xa4, 0xa6, 0x40, 0x40, 0xe0, 0x9c,  0x60,
                                       0x82, 0x82, 0x82, 0x40, 0x61, 0x03, 0xf0, ++mark};
        lib->sendRaw(1, f.data(), static_cast<std::int32_t>(f.size()));
        const std::uint8_t want = mark;
        ASSERT_TRUE(engine.waitFor(
            [want](const Frame& k) { return k.kind == 'K' && k.data.size() == 18 && k.data[17] == want; }));
    }
    // For sweeps with the session fault seam: the connection a visit began on (faultBase is
    // the engine's connections() before it) is gone after the chosen call failed. The steps of
    // such a visit that wait for the engine stop waiting then.
    bool connectionCut() {
        if (!plat::nativeSessionFailureHappened()) return false;
        const int made = engine.connections() - faultBase;
        return made > 1 || (made == 1 && !engine.clientConnected());
    }
    bool untilOrCut(const std::function<bool()>& test) {
        bool held = false;
        eventually([&] { return (held = test()) || connectionCut(); });
        return held;
    }
    bool postedOrCut(std::int32_t s, std::uint32_t bits) {
        return untilOrCut([&] { return window.waitPost(s, bits, 5); });
    }
    int faultBase = 0;

    // The sweep: a new library with the settings, one stream, and the visit with the n-th
    // session call failed, for n = 1, 2, ... until a visit meets no failure. A visit cut short
    // (false) must have met the failure and lost the connection: the stream's reports end with
    // the link down once, and after the reconnect the same visit is served whole. The visit
    // tells whether the link was up (its coming up seen) where it stopped.
    void sweepSessionFaults(const agw::NodeSettings& librarySettings,
                            const std::function<bool(std::int32_t, bool&)>& visit) {
        int lost = 0; // visits cut short by a lost connection
        for (int n = 1;; ++n) {
            const std::string where = "session call " + std::to_string(n);
            window.clear();
            faultBase = engine.connections();
            plat::setNativeSessionFailureAt(n);
            make(librarySettings);
            const std::int32_t s = open(1)[0];
            bool linkUp = false;
            const bool served = visit(s, linkUp);
            const bool failed = plat::nativeSessionFailureHappened();
            const int calls = plat::nativeSessionCalls();
            plat::setNativeSessionFailureAt(0);

            if (!served) {
                ++lost;
                EXPECT_TRUE(failed) << where << ": nothing failed, yet the visit was cut short";
                EXPECT_TRUE(eventually([&] { return logHas(*lib, "connection lost"); })) << where;
                // A link that was up is reported down, once; one that came up unseen, up and down.
                const std::vector<std::int32_t> reports = stateChanges(s);
                if (linkUp)
                    EXPECT_EQ(reports, std::vector<std::int32_t>{0}) << where;
                else
                    EXPECT_TRUE(reports.empty() || reports == std::vector<std::int32_t>({1, 0})) << where;
                // Connected and registered again: the next visit is served whole.
                ASSERT_TRUE(eventually([&] { return engine.connections() - faultBase > 1; }, 5000)) << where;
                window.clear();
                bool again = false;
                EXPECT_TRUE(visit(s, again)) << where << ": the visit after the lost connection";
            }
            lib->deallocateStream(s);
            lib->shutdown(false);
            lib.reset();
            ASSERT_TRUE(engine.waitForNoClient()) << where;
            if (!failed) {
                std::printf("a visit of %d session calls, each failed in turn: %d visits cut short\n", calls, lost);
                EXPECT_TRUE(served) << where << ": nothing failed, yet the visit was cut short";
                EXPECT_GT(calls, 8) << "the link's frames, the data each way and the waits are each a call";
                return;
            }
        }
    }

    // All data the engine got in D frames for a pair, joined.
    std::string dataSent(const std::string& from, const std::string& to) {
        std::string out;
        for (const Frame& f : engine.framesOf('D'))
            if (f.from == from && f.to == to) out += text(f);
        return out;
    }
};

} // namespace agwtest
