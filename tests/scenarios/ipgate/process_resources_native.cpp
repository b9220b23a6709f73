#include <malloc.h>

#include "tests/scenarios/ipgate/process_resources.h"
#include "tests/support/loopback_caller.h"

ProcessResources measureProcessResources() {
    malloc_trim(0); // what the allocator keeps but nobody holds is not growth
    return {testsupport::openDescriptors(), static_cast<long>(mallinfo2().uordblks)};
}
