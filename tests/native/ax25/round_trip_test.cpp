// A UI frame built for sending, laid into the layout in which the node reports monitored frames,
// decodes back to the texts it was built from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zel/ax25_decode.h"
#include "zel/ax25_encode.h"

namespace {

using namespace zel::ax25;

// The MonitorBuffer layout: 4 unread bytes, the node port byte, 2 unread bytes, then the frame.
std::vector<uint8_t> asMonitored(const uint8_t* frame, int32_t length, uint8_t nodePort) {
    std::vector<uint8_t> buffer = {0x11, 0x22, 0x33, 0x44, nodePort, 0x55, 0x66};
    buffer.insert(buffer.end(), frame, frame + length);
    return buffer;
}

TEST(Ax25RoundTrip, UiFrameWithZeroToEightDigipeaters) {
    const char* const calls[] = {"N0CALL",  "AB1CD-7", "W1AW-15",  "K9X-10",  "Q",
                                 "DL0AB-1", "G4ABC",   "ve3xyz-9", "WIDE2-2", "RELAY"};
    const std::string info = "The quick brown fox\r";
    for (int digipeaters = 0; digipeaters <= kMaxDigipeaters; ++digipeaters) {
        for (int shift = 0; shift < 2; ++shift) { // each callsign both as address and as digipeater
            const char* destination = calls[shift];
            const char* source = calls[shift + 1];
            std::string via, expectedVia;
            for (int i = 0; i < digipeaters; ++i) {
                const char* call = calls[(i + shift + 2) % 10];
                via += (i ? " " : "") + std::string(call);
                expectedVia += std::string(call) + " ";
            }
            KivFrameHeader sent;
            std::memset(&sent, 0, sizeof sent);
            std::strcpy(sent.destination, destination);
            std::strcpy(sent.source, source);
            std::strcpy(sent.via, via.c_str());
            uint8_t frame[kUnprotoBufferSize];
            int32_t nodePort = 0;
            const int32_t length = buildUnprotoFrame(&sent, reinterpret_cast<const uint8_t*>(info.data()),
                                                     static_cast<int32_t>(info.size()), 3, frame, &nodePort);
            ASSERT_GT(length, 0);

            const std::vector<uint8_t> monitored = asMonitored(frame, length, static_cast<uint8_t>(nodePort));
            KivFrameHeader heard;
            int32_t offset = 0, count = 0;
            SCOPED_TRACE(testing::Message() << digipeaters << " digipeaters, via \"" << via << '"');
            ASSERT_TRUE(
                decodeMonitorFrame(monitored.data(), static_cast<int32_t>(monitored.size()), &heard, &offset, &count));
            EXPECT_STREQ(destination, heard.destination);
            EXPECT_STREQ(source, heard.source);
            EXPECT_EQ(expectedVia, heard.via);
            EXPECT_STREQ("UI", heard.control); // both command/response bits clear: no marker
            EXPECT_EQ(1, heard.ui);
            EXPECT_EQ(0xF0, heard.pid);
            EXPECT_STREQ("{port 3}", heard.portText);
            EXPECT_EQ(info, std::string(reinterpret_cast<const char*>(monitored.data()) + offset, count));
        }
    }
}

} // namespace
