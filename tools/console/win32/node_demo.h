// The demo mode of the simulated node library (tools/zel32sim builds a zel32.dll of our own):
// its scripting calls SimEnableDemo and SimDisableDemo turn on a remote station that answers
// sessions at once and a monitored frame now and then. The node driver loads the library,
// so the console finds it among the modules already loaded; a real zel32.dll has no demo.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace kivconsole {

class NodeDemo {
public:
    // Before the port opens (the demo makes the node's streams). On failure `error` holds one line.
    bool enable(int32_t framePeriodMs, std::string* error);
    // Before the driver is unloaded: the demo's thread must not outlive the library.
    void disable();

private:
    void (*disable_)() = nullptr;
};

} // namespace kivconsole
