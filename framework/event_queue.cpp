#include "framework/event_queue.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/memory.h"

namespace kiv {

MessageNumbers& messageNumbers() {
    static MessageNumbers numbers;
    return numbers;
}

void freeEvent(DriverEvent* event) {
    if (!event) return;
    plat::releaseBlock(event->data);
    std::free(event->header); // the caller's own allocation
    plat::releaseBlock(event);
}

void pushEvent(DriverPort* port, int32_t channel, int32_t kind, const void* bytes, int32_t length,
               KivFrameHeader* header) {
    if (length == -1) length = bytes ? static_cast<int32_t>(strnlen(static_cast<const char*>(bytes), 257)) : 0;
    if (length < 0 || length > kMaxEventBytes || (length > 0 && !bytes)) {
        std::free(header);
        return;
    }
    // Allocation and copying happen outside the lock.
    static_assert(std::is_trivially_copyable<DriverEvent>::value, "an event record is zeroed as bytes");
    DriverEvent* event = static_cast<DriverEvent*>(plat::allocateZeroed(1, sizeof(DriverEvent)));
    uint8_t* data = length > 0 ? static_cast<uint8_t*>(plat::allocateBlock(static_cast<size_t>(length))) : nullptr;
    if (!event || (length > 0 && !data)) {
        plat::releaseBlock(event);
        plat::releaseBlock(data);
        std::free(header);
        return;
    }
    if (length > 0) std::memcpy(data, bytes, static_cast<size_t>(length));
    event->data = data;
    event->channel = channel;
    event->kind = kind;
    event->length = length;
    event->header = header;
    event->next = nullptr;
    {
        std::lock_guard<std::mutex> guard(port->lock);
        if (!port->queueHead)
            port->queueHead = event;
        else
            port->queueTail->next = event;
        port->queueTail = event;
    }
    if (port->hostWindow)
        plat::postMessage(port->hostWindow, messageNumbers().notify, static_cast<std::uintptr_t>(kind),
                          notifyLParam(channel, port->portNumber));
}

DriverEvent* popEvent(DriverPort* port) {
    std::lock_guard<std::mutex> guard(port->lock);
    DriverEvent* event = port->queueHead;
    if (event) port->queueHead = event->next;
    return event;
}

void freeAllEvents(DriverPort* port) {
    while (DriverEvent* event = popEvent(port)) freeEvent(event);
    port->queueTail = nullptr;
}

void pushCommandText(DriverPort* port, int32_t channel, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    // A text longer than an event holds is refused by the push, never cut.
    pushEvent(port, channel, KIV_KIND_COMMAND, text, n < static_cast<int>(sizeof text) ? n : kMaxEventBytes + 1);
}

} // namespace kiv
