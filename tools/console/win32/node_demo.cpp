/*
 * Finds the demo calls in a zel32.dll that is already in the process, starts the demo and keeps
 * the pointer that stops it. enable needs the driver loaded first, and disable must run while the
 * library is still there.
 */
#include "tools/console/win32/node_demo.h"

#include "tools/zel32sim/sim_script.h"

namespace kivconsole {

bool NodeDemo::enable(int32_t framePeriodMs, std::string* error) {
    // This takes no reference on the module, so the pointers found below do not keep it loaded.
    HMODULE node = GetModuleHandleA("zel32.dll");
    if (!node) {
        *error = "--sim-demo: no node library zel32.dll is loaded (the driver is not zel.dll?)";
        return false;
    }
    auto enable =
        reinterpret_cast<decltype(&SimEnableDemo)>(reinterpret_cast<void*>(GetProcAddress(node, "SimEnableDemo")));
    auto disable =
        reinterpret_cast<decltype(&SimDisableDemo)>(reinterpret_cast<void*>(GetProcAddress(node, "SimDisableDemo")));
    if (!enable || !disable) {
        *error = "--sim-demo: the loaded zel32.dll has no demo mode (it is not the simulated node library)";
        return false;
    }
    if (enable(framePeriodMs) != 1) {
        *error = "--sim-demo: the simulated node library did not start its demo";
        return false;
    }
    // Kept only once the demo has started.
    disable_ = disable;
    return true;
}

void NodeDemo::disable() {
    if (disable_) disable_();
    disable_ = nullptr;
}

} // namespace kivconsole
