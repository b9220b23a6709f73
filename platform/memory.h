// Heap blocks for the drivers' own records (ports, channel tables, events). One place to ask
// for them lets the native build fail any one of them on purpose (platform/linux/native_seams.h).
#pragma once
#include <cstddef>

namespace plat {

// bytes uninitialised bytes, or nullptr when the heap has none.
void* allocateBlock(std::size_t bytes);
// count records of bytes each, zeroed; nullptr when the heap has none or the product overflows.
void* allocateZeroed(std::size_t count, std::size_t bytes);
// Releases a block from either call; nullptr is ignored.
void releaseBlock(void* block);

} // namespace plat
