// Native implementation of platform/memory.h: the C heap, behind the fault seam, with a count
// of the blocks in use so that tests see what a failure path left behind.
#include <atomic>
#include <cstdlib>

#include "platform/linux/fault_points.h"
#include "platform/linux/native_seams.h"
#include "platform/memory.h"

namespace plat {

namespace {
std::atomic<long> blocksInUse{0};

void* counted(void* block) {
    if (block) ++blocksInUse;
    return block;
}
} // namespace

long nativeBlocksInUse() { return blocksInUse; }

void* allocateBlock(std::size_t bytes) { return faultHere() ? nullptr : counted(std::malloc(bytes)); }
void* allocateZeroed(std::size_t count, std::size_t bytes) {
    return faultHere() ? nullptr : counted(std::calloc(count, bytes));
}
void releaseBlock(void* block) {
    if (!block) return;
    --blocksInUse;
    std::free(block);
}

} // namespace plat
