// The five exports shared by both drivers: lookup, write dispatch and the StatKivDriver table.
#include <cstring>

#include "framework/driver_port.h"
#include "framework/event_queue.h"
#include "framework/port_registry.h"
#include "framework/version_text.h"
#include "kivdrv.h"

namespace kiv {
namespace {

int32_t dispatchWrite(DriverPort* port, int32_t kind, int32_t channel, const void* data, int32_t length, void* extra) {
    // Tested before the kind is looked at, so an unknown kind with length 0 is refused, though
    // with a valid length it is answered 1.
    if (length < 1 || length > kMaxEventBytes) return 0;
    const DriverOps& ops = driverOps();
    switch (kind) {
    case KIV_KIND_COMMAND: {
        // The length only passes the test above: the text is read up to its NUL, as hosts pass
        // 1 or their buffer's size as well as the text's own length. A text without a NUL
        // within the interpreter's buffer is refused rather than read on.
        if (!data) return 0;
        char text[kCommandBufferBytes];
        size_t n = strnlen(static_cast<const char*>(data), sizeof text);
        if (n == sizeof text) return 0;
        // n is below the buffer's size here, so n + 1 bytes take the NUL along and still fit.
        std::memcpy(text, data, n + 1);
        return ops.command(port, channel, text);
    }
    case KIV_KIND_DATA:
        // Both ends are included: with 4 channels, 0 to 4 pass and 5 is refused.
        if (channel < 0 || channel > port->channelCount || !data) return 0;
        // For Data, extra points to the host's 32-bit tag; a null pointer means tag 0. The 1
        // returned says that the write was handed on, not how it went.
        ops.dataWrite(port, channel, static_cast<const uint8_t*>(data), length,
                      extra ? *static_cast<const int32_t*>(extra) : 0);
        return 1;
    case KIV_KIND_UNPROTO:
        // A driver may leave this operation out. In that case, or without a header or data,
        // nothing is sent and the answer is still 1.
        if (ops.unprotoWrite && extra && data)
            return ops.unprotoWrite(port, static_cast<KivFrameHeader*>(extra), static_cast<const uint8_t*>(data),
                                    length);
        return 1;
    default:
        return 1;
    }
}

int32_t commandRequest(DriverPort* port, int32_t channel, const void* buffer) {
    if (!buffer) return 0;
    // Measure at most one byte beyond the longest accepted text.
    int32_t length = static_cast<int32_t>(strnlen(static_cast<const char*>(buffer), kCommandBufferBytes));
    return dispatchWrite(port, KIV_KIND_COMMAND, channel, buffer, length, nullptr);
}

// Removes one event from the queue and copies it out; 0 means there was none. Each output pointer
// may be null, but the event is consumed anyway, so a part not asked for is lost. No buffer size
// is passed: data must have room for the largest event.
int32_t readEvent(DriverPort* port, int32_t* kind, int32_t* channel, void* data, int32_t* length, void* header) {
    DriverEvent* event = popEvent(port);
    if (!event) return 0;
    if (event->length > 0 && data) std::memcpy(data, event->data, static_cast<size_t>(event->length));
    if (length) *length = event->length;
    if (channel) *channel = event->channel;
    if (kind) *kind = event->kind;
    // When the event carries no header, the host's buffer keeps what it held.
    if (event->header && header) std::memcpy(header, event->header, sizeof(KivFrameHeader));
    freeEvent(event);
    return 1;
}

int32_t statRequest(DriverPort* port, int32_t request, int32_t channel, void* buffer) {
    const DriverOps& ops = driverOps();
    switch (request) {
    case KIV_STAT_MAX_FRAME:
        if (!buffer) return 0;
        *static_cast<int32_t*>(buffer) = kFrameBytes;
        return 1;
    case KIV_STAT_COMMAND:
    case KIV_STAT_COMMAND_ALT:
        return commandRequest(port, channel, buffer);
    case KIV_STAT_PORT_COMMAND:
        return commandRequest(port, 0, buffer);
    case KIV_STAT_PROBE:
        return ops.probeAnswer;
    case KIV_STAT_PARAMETER:
        if (!ops.parameter || !buffer) return 0;
        {
            char text[kMaxEventBytes + 1];
            // Stops one byte short of the local buffer to leave room for the NUL. A longer text is
            // cut there, whereas an overlong command is refused.
            size_t n = strnlen(static_cast<const char*>(buffer), kMaxEventBytes);
            std::memcpy(text, buffer, n);
            text[n] = 0;
            return ops.parameter(port, text);
        }
    case KIV_STAT_VERSION: {
        if (!buffer) return 0;
        char text[160];
        int n = formatVersionText(text, sizeof text);
        // A length of 160 or more would not fit with its NUL, so it is refused rather than cut.
        // The copy is therefore at most 160 bytes, which the host's buffer must hold.
        if (n < 0 || n >= static_cast<int>(sizeof text)) return 0;
        std::memcpy(buffer, text, static_cast<size_t>(n) + 1);
        return 1;
    }
    default:
        return 0;
    }
}

// Nothing may leave an export as an exception: it would end the host's process. Whatever
// escapes the driver's side is taken as a refusal.
template <typename Body>
int32_t refusingExceptions(Body body) noexcept {
    try {
        return body();
    } catch (...) {
        // For a read this is also the answer for an empty queue, so a host cannot tell the two
        // apart.
        return 0;
    }
}

} // namespace
} // namespace kiv

using namespace kiv;

extern "C" int32_t KIVAPI OpenKivDriver(int32_t port, void* window, const KivPortConfig* config) {
    return refusingExceptions([&] { return config ? driverOps().open(port, window, config) : 0; });
}

extern "C" int32_t KIVAPI CloseKivDriver(int32_t port) {
    return refusingExceptions([&] {
        DriverPort* p = findPort(port);
        return p ? driverOps().close(p, CloseMode::Normal) : 0;
    });
}

extern "C" int32_t KIVAPI ReadKivDriver(const int32_t* port, int32_t* kind, int32_t* channel, void* data,
                                        int32_t* length, void* header) {
    return refusingExceptions([&] {
        // The port number comes by pointer in this export alone, so it is tested before the lookup
        // reads it.
        DriverPort* p = port ? findPort(*port) : nullptr;
        return p ? readEvent(p, kind, channel, data, length, header) : 0;
    });
}

extern "C" int32_t KIVAPI WriteKivDriver(int32_t port, int32_t kind, int32_t channel, const void* data, int32_t length,
                                         void* extra) {
    return refusingExceptions([&] {
        DriverPort* p = findPort(port);
        return p ? dispatchWrite(p, kind, channel, data, length, extra) : 0;
    });
}

extern "C" int32_t KIVAPI StatKivDriver(int32_t port, int32_t request, int32_t channel, void* buffer,
                                        int32_t /*reserved*/) {
    return refusingExceptions([&] {
        DriverPort* p = findPort(port);
        return p ? statRequest(p, request, channel, buffer) : 0;
    });
}
