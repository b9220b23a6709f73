// The library's version numbers, read from its own version resource, and request 21's text.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

struct VersionNumbers {
    int32_t major = 0;
    int32_t minor = 0;
};
VersionNumbers& versionNumbers();

// Reads "major, minor, ..." from the FileVersion of the named file; keeps the former
// numbers for whatever cannot be read.
void readVersionNumbers(const char* fileName);
// Writes the driver's version text; returns its length.
int formatVersionText(char* out, std::size_t outSize);

} // namespace kiv
