// Win32 implementation of platform/memory.h: the C runtime's heap.
#include <cstdlib>

#include "platform/memory.h"

namespace plat {

void* allocateBlock(std::size_t bytes) { return std::malloc(bytes); }
void* allocateZeroed(std::size_t count, std::size_t bytes) { return std::calloc(count, bytes); }
void releaseBlock(void* block) { std::free(block); }

} // namespace plat
