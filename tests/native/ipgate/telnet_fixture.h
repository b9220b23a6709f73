// Loopback callers and a host stand-in around one open telnet port, for the native tests.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/port_registry.h"
#include "ipgate/telnet_port.h"
#include "kivdrv.h"
#include "platform/linux/native_seams.h"
#include "tests/support/driver_host.h"
#include "tests/support/loopback_caller.h"
#include "tests/support/native_settings.h"

namespace telnettest {

using testsupport::freeTcpPort;

using testsupport::loopbackAddress;

// One caller, from 127.0.0.1 unless it is given another loopback address.
using Caller = testsupport::LoopbackCaller;

struct Event {
    int32_t kind, channel;
    std::string data;
};

inline KivPortConfig portConfig(uint16_t tcp, int32_t channels, const char* call = "N0CALL") {
    KivPortConfig c{};
    c.tcpPort = tcp;
    c.channelCount = channels;
    std::strncpy(c.callsign, call, sizeof c.callsign - 1);
    return c;
}

// Answers to the login requests by callsign: first the callsign request, then the password's.
// Unknown callsigns get 1 (ask password) and the password "secret" gets 1 (admit).
struct LoginTable {
    std::mutex m;
    std::map<std::string, std::intptr_t> answers; // request text -> answer
    std::intptr_t answer(const char* text) {
        std::lock_guard<std::mutex> g(m);
        auto it = answers.find(text);
        if (it != answers.end()) return it->second;
        std::string t = text;
        size_t caret = t.find('^');
        if (caret == std::string::npos) return 0;
        std::string tail = t.substr(caret + 1);
        return tail == "password" || tail == "secret" ? 1 : 6;
    }
};

class TelnetPort : public ::testing::Test {
protected:
    static constexpr int32_t kPort = 7;

    void SetUp() override {
        plat::setNativeSocketStartup(0, 0x0101);
        host.readOnNotify(false); // the test reads the events itself (drain)
        host.answer = [this](const char* text) { return logins.answer(text); };
    }
    void TearDown() override {
        if (open_) CloseKivDriver(kPort);
        settings_.reset();
    }

    // ipgate.ini with `text`, in a folder of the test's own where the next open looks for it.
    // A file that the driver wrote beside its settings, such as its log.
    std::string fileBesideDriver(const std::string& name) {
        return settings_ ? settings_->readBeside(name) : std::string();
    }
    void useSettings(const std::string& text) {
        settings_.reset(); // one at a time: the folder is the process's
        settings_.reset(new testsupport::SettingsBeside("ipgate.ini", text));
    }
    void openPort(int32_t channels, bool withWindow = true) {
        tcp = freeTcpPort();
        KivPortConfig c = portConfig(tcp, channels);
        ASSERT_EQ(1, OpenKivDriver(kPort, withWindow ? host.window() : nullptr, &c));
        open_ = true;
    }
    void closePort() {
        ASSERT_EQ(1, CloseKivDriver(kPort));
        open_ = false;
    }
    ipgate::TelnetPortState* state() { return ipgate::telnetState(kiv::findPort(kPort)); }
    ipgate::TelnetChannel channel(int32_t n) {
        std::lock_guard<std::mutex> g(state()->channelLock);
        return state()->channels[n];
    }

    // Reads every queued event into `events`.
    void drain() {
        int32_t port = kPort, kind = 0, ch = 0, len = 0;
        char data[256];
        KivFrameHeader header;
        while (ReadKivDriver(&port, &kind, &ch, data, &len, &header))
            events.push_back({kind, ch, std::string(data, static_cast<size_t>(len))});
    }
    // Waits until an event matches; returns its index or -1.
    int waitForEvent(const std::function<bool(const Event&)>& match, int timeoutMs = 5000, size_t from = 0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            drain();
            for (size_t i = from; i < events.size(); ++i)
                if (match(events[i])) return static_cast<int>(i);
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    int waitForText(const std::string& text, int timeoutMs = 5000) {
        return waitForEvent([&](const Event& e) { return e.kind == KIV_KIND_COMMAND && e.data == text; }, timeoutMs);
    }
    std::vector<std::string> commandTexts() {
        drain();
        std::vector<std::string> out;
        for (const Event& e : events)
            if (e.kind == KIV_KIND_COMMAND) out.push_back(e.data);
        return out;
    }
    std::vector<Event> dataEvents(int32_t ch) {
        drain();
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.kind == KIV_KIND_DATA && e.channel == ch) out.push_back(e);
        return out;
    }

    // Connects and logs in with the given callsign and "secret"; true when admitted.
    bool logIn(Caller& c, const std::string& call, int32_t expectChannel, uint32_t from = 0) {
        if (!c.connect(tcp, from)) return false;
        if (c.receiveUntil("Callsign : ").find("Callsign : ") == std::string::npos) return false;
        c.send(call + "\r\nsecret\r\n");
        std::string upperCall;
        for (char ch : call) upperCall += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
        std::string text = "(" + std::to_string(expectChannel) + ") CONNECTED to " + upperCall;
        if (waitForText(text) < 0) return false;
        c.receiveUntil("******\r\n");
        return true;
    }
    int32_t write(int32_t ch, const std::string& bytes, int32_t tag = 0) {
        return WriteKivDriver(kPort, KIV_KIND_DATA, ch, bytes.data(), static_cast<int32_t>(bytes.size()), &tag);
    }
    int32_t command(int32_t ch, const std::string& text) {
        return WriteKivDriver(kPort, KIV_KIND_COMMAND, ch, text.c_str(), static_cast<int32_t>(text.size() + 1),
                              nullptr);
    }

    testsupport::DriverHost host{"ipgate.dll"};
    LoginTable logins;
    uint16_t tcp = 0;
    std::vector<Event> events;

private:
    bool open_ = false;
    std::unique_ptr<testsupport::SettingsBeside> settings_;
};

// A station on 127.0.0.1 for outgoing links.
using testsupport::LoopbackStation;

} // namespace telnettest
