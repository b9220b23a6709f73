/*
 * Carries events from the driver to the host. pushEvent copies the bytes into a block of its own,
 * links it at the tail under the port's lock and then notifies the host's window; popEvent takes
 * from the head. Whoever pops an event owns it and must hand it to freeEvent.
 */
#include "framework/event_queue.h"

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
    std::free(event->header); // the caller's own allocation; the bytes share the event's block
    plat::releaseBlock(event);
}

void pushEvent(DriverPort* port, int32_t channel, int32_t kind, const void* bytes, int32_t length,
               KivFrameHeader* header) {
    // The bound of 257 lets an overlong text show itself: 256 characters pass, while 257 or more
    // count as 257 and are refused below, not cut. A null text becomes an empty event.
    if (length == -1) length = bytes ? static_cast<int32_t>(strnlen(static_cast<const char*>(bytes), 257)) : 0;
    if (length < 0 || length > kMaxEventBytes || (length > 0 && !bytes)) {
        std::free(header);
        return;
    }
    // One block holds the event and its bytes. Allocation and copying happen outside the lock.
    static_assert(std::is_trivially_copyable<DriverEvent>::value, "an event record is copied as bytes");
    DriverEvent* event =
        static_cast<DriverEvent*>(plat::allocateBlock(sizeof(DriverEvent) + static_cast<size_t>(length)));
    if (!event) {
        std::free(header);
        return;
    }
    event->data = length > 0 ? reinterpret_cast<uint8_t*>(event + 1) : nullptr;
    if (length > 0) std::memcpy(event->data, bytes, static_cast<size_t>(length));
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
    // Posted only after the event is linked and the lock released, so a host that reacts at once
    // finds it. Channel 2 on port 1 gives 0x00020001.
    if (port->hostWindow)
        plat::postMessage(port->hostWindow, messageNumbers().notify, static_cast<std::uintptr_t>(kind),
                          notifyLParam(channel, port->portNumber));
}

void pushChannelReport(DriverPort* port, int32_t channel, ChannelReport report, const char* call) {
    char text[kMaxEventBytes + 1];
    int n = formatChannelReport(text, report, channel, call);
    if (n >= 0) pushEvent(port, channel, KIV_KIND_COMMAND, text, n);
}

DriverEvent* popEvent(DriverPort* port) {
    std::lock_guard<std::mutex> guard(port->lock);
    DriverEvent* event = port->queueHead;
    // Taking the last event leaves queueTail stale; pushEvent follows it only while queueHead is
    // set and otherwise overwrites it.
    if (event) port->queueHead = event->next;
    return event;
}

void freeAllEvents(DriverPort* port) {
    while (DriverEvent* event = popEvent(port)) freeEvent(event);
    port->queueTail = nullptr;
}

} // namespace kiv
