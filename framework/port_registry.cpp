/*
 * Keeps the open ports in a list threaded through their own next fields, so linking and unlinking
 * neither allocate nor free anything.
 */
#include "framework/port_registry.h"

namespace kiv {

PortRegistry& portRegistry() {
    static PortRegistry registry;
    return registry;
}

DriverPort* findPort(int32_t portNumber) {
    DriverPort* p = portRegistry().head;
    if (driverOps().singlePort) return p;
    while (p && p->portNumber != portNumber) p = p->next;
    return p;
}

bool portNumberTaken(int32_t portNumber) { return findPort(portNumber) != nullptr; }

void linkPort(DriverPort* port) {
    port->next = portRegistry().head;
    portRegistry().head = port;
}

void unlinkPort(DriverPort* port) {
    // Walks the pointers that lead to ports, so the head needs no special case; an unlisted port
    // changes nothing there.
    DriverPort** link = &portRegistry().head;
    while (*link && *link != port) link = &(*link)->next;
    if (*link) *link = port->next;
    port->next = nullptr;
}

} // namespace kiv
