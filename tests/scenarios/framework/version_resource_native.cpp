/*
 * Gives the platform layer the FileVersion text, then runs the driver's process attach by hand.
 */
#include "framework/library_events.h"
#include "platform/linux/native_seams.h"
#include "tests/scenarios/framework/version_resource.h"

void attachWithItsVersionResource() {
    plat::setNativeFileVersion("ipgate.dll", "1, 8, 0, 0"); // FileVersion in ipgate/ipgate.rc
    kiv::onProcessAttach(nullptr);
}
