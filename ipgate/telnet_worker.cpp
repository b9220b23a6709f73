// The port's worker thread: one pass at least every second until the port closes.
#include "ipgate/telnet_port.h"

namespace ipgate {

namespace {
void onePass(kiv::DriverPort* port) {
    TelnetPortState* t = telnetState(port);
    plat::WaitEntry wake{plat::wakerSocket(t->waker), plat::kWaitRead, 0};
    if (plat::waitSockets(&wake, 1, 1000) > 0) plat::wakerDrain(t->waker);
}
} // namespace

uint32_t TelnetWorker(void* argument) {
    kiv::DriverPort* port = static_cast<kiv::DriverPort*>(argument);
    TelnetPortState* t = telnetState(port);
    while (t->running == 1) onePass(port);
    if (t->parkOnExit) {
        plat::signalRaise(t->workerLeft);
        plat::parkForever();
    }
    return 1;
}

} // namespace ipgate
