// One telnet port of a driver (the DLL, or the driver linked in) with a real host window on its
// own thread, for the tests under Wine.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/win32_host.h"

namespace ipgatetest {

using testsupport::Event;

inline KivPortConfig portConfig(uint16_t tcpPort, int32_t channels, const char* call = "N0CALL") {
    KivPortConfig c{};
    c.tcpPort = tcpPort;
    c.channelCount = channels;
    std::strncpy(c.callsign, call, sizeof c.callsign - 1);
    return c;
}

class PortFixture : public ::testing::Test {
protected:
    static constexpr int32_t kPort = 3;

    // Loads the driver; the white-box test fills `dll` itself and overrides this.
    virtual bool loadDriver() { return dll.load("ipgate.dll"); }

    void SetUp() override {
        ASSERT_TRUE(loadDriver());
        host.reset(new testsupport::HostThread(&dll));
        host->window().answer = [this](const char* text) { return answerFor(text); };
    }
    void TearDown() override {
        if (open_) host->run([&] { dll.close(kPort); });
        host.reset();
        dll.unload();
    }

    // Unknown callsigns are asked for a password; "secret" admits.
    intptr_t answerFor(const char* text) {
        std::lock_guard<std::mutex> g(m_);
        auto it = answers.find(text);
        if (it != answers.end()) return it->second;
        std::string t = text;
        std::string tail = t.substr(t.find('^') + 1);
        return tail == "password" || tail == "secret" ? 1 : 6;
    }

    void openPort(int32_t channels) {
        tcp = testsupport::freeTcpPort();
        KivPortConfig c = portConfig(tcp, channels);
        int32_t r = 0;
        host->run([&] { r = dll.open(kPort, host->hwnd(), &c); });
        ASSERT_EQ(1, r);
        open_ = true;
    }
    void closePort() {
        int32_t r = 0;
        host->run([&] { r = dll.close(kPort); });
        EXPECT_EQ(1, r);
        open_ = false;
    }

    int32_t command(int32_t channel, const std::string& text) {
        int32_t r = 0;
        host->run([&] {
            r = dll.write(kPort, KIV_KIND_COMMAND, channel, text.c_str(), static_cast<int32_t>(text.size() + 1),
                          nullptr);
        });
        return r;
    }
    int32_t write(int32_t channel, const std::string& bytes, int32_t tag = 0) {
        int32_t r = 0;
        host->run([&] {
            r = dll.write(kPort, KIV_KIND_DATA, channel, bytes.data(), static_cast<int32_t>(bytes.size()), &tag);
        });
        return r;
    }

    std::vector<std::string> commandTexts() {
        std::vector<std::string> out;
        for (const Event& e : host->window().events())
            if (e.kind == KIV_KIND_COMMAND) out.push_back(e.data);
        return out;
    }
    bool waitForText(const std::string& text, int timeoutMs = 8000) {
        return host->waitUntil(
            [&] {
                for (const std::string& t : commandTexts())
                    if (t == text) return true;
                return false;
            },
            timeoutMs);
    }
    std::vector<Event> eventsOf(int32_t kind, int32_t channel) {
        std::vector<Event> out;
        for (const Event& e : host->window().events())
            if (e.kind == kind && e.channel == channel) out.push_back(e);
        return out;
    }
    static KivChannelStatus statusOf(const Event& e) {
        KivChannelStatus s{};
        std::memcpy(&s, e.data.data(), e.data.size() < sizeof s ? e.data.size() : sizeof s);
        return s;
    }

    bool logIn(testsupport::TcpClient& c, const std::string& call, int32_t channel, uint32_t from = 0) {
        if (!c.connect(tcp, from)) return false;
        if (c.receiveUntil("Callsign : ", 8000).find("Callsign : ") == std::string::npos) return false;
        c.send(call + "\r\nsecret\r\n");
        std::string upper;
        for (char ch : call) upper += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
        if (!waitForText("(" + std::to_string(channel) + ") CONNECTED to " + upper)) return false;
        c.receiveUntil("******\r\n", 8000);
        return true;
    }

    testsupport::DriverDll dll;
    std::unique_ptr<testsupport::HostThread> host;
    std::map<std::string, intptr_t> answers; // set before callers arrive
    uint16_t tcp = 0;
    bool open_ = false; // a test that unloads the driver with the port open clears it

private:
    std::mutex m_;
};

} // namespace ipgatetest
