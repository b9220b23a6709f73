// The version resource of a library file, found by file name.
#pragma once
#include <cstddef>

namespace plat {

// Copies the "\StringFileInfo\000004B0\FileVersion" text of the named file into out.
// False when the file, its version block or the value cannot be had.
bool readFileVersionText(const char* fileName, char* out, std::size_t outSize);

} // namespace plat
