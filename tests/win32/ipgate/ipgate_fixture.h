// One telnet port of a driver (the DLL, or the driver linked in) with the host stand-in
// (tests/support/driver_host.h) and its real window on a thread of its own, under Wine.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/driver_host.h"
#include "tests/support/win32_host.h"

namespace ipgatetest {

using Event = testsupport::HostEvent;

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

    // The host over a copy of the driver with the default settings, whose log goes with the
    // copy; the white-box test gives it the driver linked in instead.
    virtual testsupport::DriverHost* makeHost() { return new testsupport::DriverHost("ipgate.dll", "ipgate.ini", ""); }

    void SetUp() override {
        host.reset(makeHost());
        ASSERT_TRUE(host->loaded());
        host->answer = [this](const char* text) { return answerFor(text); };
    }
    void TearDown() override {
        if (open_) host->close(kPort);
        host.reset();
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
        ASSERT_EQ(1, host->open(kPort, portConfig(tcp, channels)));
        open_ = true;
    }
    void closePort() {
        EXPECT_EQ(1, host->close(kPort));
        open_ = false;
    }

    int32_t command(int32_t channel, const std::string& text) { return host->command(kPort, channel, text); }
    int32_t write(int32_t channel, const std::string& bytes, int32_t tag = 0) {
        return host->write(kPort, KIV_KIND_DATA, channel, bytes.data(), static_cast<int32_t>(bytes.size()), &tag);
    }

    std::vector<std::string> commandTexts() { return host->commandTexts(); }
    bool waitForText(const std::string& text, int timeoutMs = 8000) { return host->waitForText(text, timeoutMs); }
    std::vector<Event> eventsOf(int32_t kind, int32_t channel) {
        std::vector<Event> out;
        for (const Event& e : host->events())
            if (e.kind == kind && e.channel == channel) out.push_back(e);
        return out;
    }
    static KivChannelStatus statusOf(const Event& e) { return e.status(); }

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

    std::unique_ptr<testsupport::DriverHost> host;
    std::map<std::string, intptr_t> answers; // set before callers arrive
    uint16_t tcp = 0;
    bool open_ = false; // a test that unloads the driver with the port open clears it

private:
    std::mutex m_;
};

} // namespace ipgatetest
