/*
 * Holds one pair of version numbers for the library, filled from the file's version text and
 * formatted on request.
 */
#include "framework/version_text.h"

#include <cstdio>

#include "framework/driver_port.h"
#include "platform/version_info.h"

namespace kiv {

VersionNumbers& versionNumbers() {
    static VersionNumbers numbers;
    return numbers;
}

void readVersionNumbers(const char* fileName) {
    char text[128];
    if (!plat::readFileVersionText(fileName, text, sizeof text)) return;
    // Starting from the present numbers lets a partial read keep the rest: "3,x" sets major to 3
    // and leaves minor alone.
    int major = versionNumbers().major;
    int minor = versionNumbers().minor;
    std::sscanf(text, "%d,%d", &major, &minor); // a number not read keeps its value
    versionNumbers().major = major;
    versionNumbers().minor = minor;
}

int formatVersionText(char* out, std::size_t outSize) {
    const DriverOps& ops = driverOps();
    // snprintf counts the whole text, even where outSize cut it short.
    return std::snprintf(out, outSize, ops.versionFormat, versionNumbers().major, versionNumbers().minor,
                         ops.versionDate);
}

} // namespace kiv
