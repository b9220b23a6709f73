#include "framework/channel_reports.h"

#include <cstddef>
#include <cstdio>

namespace kiv {

namespace {

// In the order of ChannelReport. Each text takes the channel number and then the call, as far
// as it uses them (arguments a format does not use are ignored).
const char* const kReportTexts[] = {
    KIV_EVENT_CONNECTED,    KIV_EVENT_READONLY,         KIV_EVENT_DISCONNECTED,
    KIV_EVENT_LINK_FAILURE, KIV_EVENT_ZEL_DISCONNECTED, KIV_EVENT_ALREADY_CONNECTED,
};
static_assert(sizeof kReportTexts / sizeof kReportTexts[0] == static_cast<size_t>(ChannelReport::AlreadyConnected) + 1,
              "one text for every report");

} // namespace

int formatChannelReport(char (&out)[kMaxEventBytes + 1], ChannelReport report, int32_t channel, const char* call) {
    int n = std::snprintf(out, sizeof out, kReportTexts[static_cast<int>(report)], channel, call);
    return n >= 0 && n < static_cast<int>(sizeof out) ? n : -1;
}

} // namespace kiv
