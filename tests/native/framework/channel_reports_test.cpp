/*
 * Checks the exact wording of the channel reports that formatChannelReport writes into a caller's
 * buffer, and the length at which it refuses. One test sends a table of reports, channels and call
 * signs through it and compares whole strings; the other moves the call sign's length around
 * kMaxEventBytes.
 */
#include "framework/channel_reports.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kiv::ChannelReport;

TEST(ChannelReports, TheTextsHostsMatch) {
    struct Case {
        ChannelReport report;
        int32_t channel;
        const char* call;
        const char* text;
    } cases[] = {
        {ChannelReport::Connected, 3, "N0CALL", "(3) CONNECTED to N0CALL"},
        {ChannelReport::ReadOnly, 12, "GUEST", "(12) READONLY to GUEST"},
        {ChannelReport::Disconnected, 1, "W1LEN", "(1) DISCONNECTED fm W1LEN"},
        {ChannelReport::LinkFailure, 250, "W1LEN", "(250) LINK FAILURE with W1LEN"},
        {ChannelReport::NodeDisconnected, 2, "ignored", "(2) DISCONNECTED fm ZEL"},
        {ChannelReport::AlreadyConnected, 4, "ignored", "CHANNEL ALREADY CONNECTED"},
        {ChannelReport::Connected, -1, "", "(-1) CONNECTED to "},
    };
    for (const Case& c : cases) {
        char out[kiv::kMaxEventBytes + 1];
        int n = kiv::formatChannelReport(out, c.report, c.channel, c.call);
        // The returned count bounds the comparison; a refusal of -1 is compared as an empty
        // string.
        EXPECT_EQ(std::string(c.text), std::string(out, n > 0 ? static_cast<size_t>(n) : 0)) << c.text;
    }
}

TEST(ChannelReports, ATextBeyondAnEventIsNotMade) {
    char out[kiv::kMaxEventBytes + 1];
    const std::string fits(kiv::kMaxEventBytes - 20, 'A'); // "(7) CONNECTED to " is 17 characters
    // 17 + (kMaxEventBytes - 20) = kMaxEventBytes - 3, not counting a NUL.
    EXPECT_EQ(kiv::kMaxEventBytes - 3, kiv::formatChannelReport(out, ChannelReport::Connected, 7, fits.c_str()));
    const std::string tooLong(kiv::kMaxEventBytes, 'A');
    EXPECT_EQ(-1, kiv::formatChannelReport(out, ChannelReport::Connected, 7, tooLong.c_str()));
}

} // namespace
