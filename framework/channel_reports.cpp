#include "framework/channel_reports.h"

#include <cstdio>

#include "framework/event_queue.h"

namespace kiv {

int formatChannelReport(char (&out)[kMaxEventBytes + 1], ChannelReport report, int32_t channel,
                        const char* call) {
    int n = -1;
    switch (report) {
    case ChannelReport::Connected:
        n = std::snprintf(out, sizeof out, KIV_EVENT_CONNECTED, channel, call);
        break;
    case ChannelReport::ReadOnly:
        n = std::snprintf(out, sizeof out, KIV_EVENT_READONLY, channel, call);
        break;
    case ChannelReport::Disconnected:
        n = std::snprintf(out, sizeof out, KIV_EVENT_DISCONNECTED, channel, call);
        break;
    case ChannelReport::LinkFailure:
        n = std::snprintf(out, sizeof out, KIV_EVENT_LINK_FAILURE, channel, call);
        break;
    case ChannelReport::NodeDisconnected:
        n = std::snprintf(out, sizeof out, KIV_EVENT_ZEL_DISCONNECTED, channel);
        break;
    case ChannelReport::AlreadyConnected:
        n = std::snprintf(out, sizeof out, "%s", KIV_EVENT_ALREADY_CONNECTED);
        break;
    }
    return n >= 0 && n < static_cast<int>(sizeof out) ? n : -1;
}

void pushChannelReport(DriverPort* port, int32_t channel, ChannelReport report, const char* call) {
    char text[kMaxEventBytes + 1];
    int n = formatChannelReport(text, report, channel, call);
    if (n >= 0) pushEvent(port, channel, KIV_KIND_COMMAND, text, n);
}

} // namespace kiv
