/*
 * Builds the text for driver events and login decisions. formatEvent writes the port and channel,
 * then chooses the rest by the event's kind, leaving status records and monitored frames to
 * formatStatus and formatMonitor. Lengths arrive signed, and one below zero is treated as no bytes
 * before it becomes a size. Nothing is kept between calls, and the lines carry no time of their
 * own; timestamp makes that separately.
 */
#include "tools/console/event_format.h"

#include <cstdio>
#include <cstring>

#include "tools/console/text_util.h"

namespace kivconsole {

namespace {

std::string prefix(int32_t port, int32_t channel) {
    return "port " + std::to_string(port) + " ch " + std::to_string(channel) + " ";
}

// A text field of the FrameHeader, bounded by its size, shown escaped.
std::string headerField(const char* field, std::size_t size) {
    std::string text = fieldText(field, size);
    return escapeBytes(text.data(), text.size());
}

} // namespace

std::string timestamp(const ClockTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second, t.millisecond);
    return buf;
}

std::string quoted(const void* data, std::size_t count) { return "\"" + escapeBytes(data, count) + "\""; }

std::string formatStatus(const void* data, int32_t length) {
    // The size is checked before the copy below, which reads a whole record. Another length is
    // shown as it came, even a negative one, followed by the bytes themselves.
    if (length != static_cast<int32_t>(sizeof(KivChannelStatus)))
        return "(" + std::to_string(length) + " bytes, a status record has 24) " +
               quoted(data, length > 0 ? static_cast<std::size_t>(length) : 0);
    KivChannelStatus s;
    // Copied rather than cast, since data need not be aligned for the structure.
    std::memcpy(&s, data, sizeof s);
    return "pendingFrames=" + std::to_string(s.pendingFrames) + " reserved1=" + std::to_string(s.reserved1) +
           " stateCode=" + std::to_string(s.stateCode) + " freeBuffers=" + std::to_string(s.freeBuffers) +
           " hostTag=" + std::to_string(s.hostTag) + " reserved2=" + std::to_string(s.reserved2);
}

std::string formatMonitor(const KivFrameHeader& h, const void* info, int32_t length) {
    std::string line =
        "fm " + headerField(h.source, sizeof h.source) + " to " + headerField(h.destination, sizeof h.destination);
    // The driver ends every digipeater with a blank; the line needs none at the end.
    std::string via = trim(fieldText(h.via, sizeof h.via));
    // A frame without digipeaters leaves out the word via altogether.
    if (!via.empty()) line += " via " + escapeBytes(via.data(), via.size());
    line += " ctl " + headerField(h.control, sizeof h.control);
    if (h.pid == 0) {
        line += " pid none";
    } else {
        char pid[16];
        // The mask keeps the low byte, so even a negative value prints as two digits: -16 gives
        // F0.
        std::snprintf(pid, sizeof pid, " pid %02X", static_cast<unsigned>(h.pid) & 0xFFu);
        line += pid;
    }
    std::string portText = headerField(h.portText, sizeof h.portText);
    // Skipped when empty, so that two blanks do not meet before the quoted text.
    if (!portText.empty()) line += " " + portText;
    line += " " + quoted(info, length > 0 ? static_cast<std::size_t>(length) : 0);
    return line;
}

std::string formatEvent(int32_t port, int32_t kind, int32_t channel, const void* data, int32_t length,
                        const KivFrameHeader* header) {
    // Only the byte count is raised to zero; the lines that print a length show the original.
    std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::string line = prefix(port, channel);
    switch (kind) {
    case KIV_KIND_COMMAND:
        return line + "COMMAND " + quoted(data, n);
    case KIV_KIND_DATA:
        return line + "DATA " + std::to_string(length) + " " + quoted(data, n);
    case KIV_KIND_STATUS:
        return line + "STATUS " + formatStatus(data, length);
    case KIV_KIND_UNPROTO:
        // Without a header there are no addresses to show, so the line below says so and still
        // gives the bytes.
        if (header) return line + "MONITOR " + formatMonitor(*header, data, length);
        return line + "MONITOR (no frame header) " + quoted(data, n);
    default:
        return line + "KIND " + std::to_string(kind) + " " + std::to_string(length) + " " + quoted(data, n);
    }
}

std::string formatLogin(int32_t port, const LoginDecision& d) {
    std::string call = escapeBytes(d.callsign.data(), d.callsign.size());
    if (call.empty()) call = "(empty)";
    std::string line = "port " + std::to_string(port) + " LOGIN ";
    switch (d.step) {
    case LoginStep::Callsign:
        line += "callsign " + call;
        break;
    case LoginStep::Password:
        line += "password for " + call + " (not shown)";
        break;
    case LoginStep::Malformed:
        // The text is withheld because a request that could not be split may still contain a
        // password.
        line += "request without a caret (not shown)";
        break;
    }
    return line + " -> " + std::to_string(d.answer) + " " + d.meaning;
}

} // namespace kivconsole
