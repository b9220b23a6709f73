// The process figures of the benchmarks natively.
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "bench/drivers/bench_host.h"

namespace benchhost {

// Takes CPU time, heap and resident memory from the C library and the kernel for the running
// process; the wine server's figure has no native counterpart and is -1.
const char* systemName() { return "native"; }

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t); // every thread, in nanoseconds
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double serverCpuSeconds() { return -1; }

long long heapInUse() {
    malloc_trim(0);
    return static_cast<long long>(mallinfo2().uordblks);
}

long long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = -1;
    if (!(statm >> pages >> resident)) return -1;
    // statm counts pages: 1000 resident pages of 4096 bytes give 4096000.
    return resident * sysconf(_SC_PAGESIZE);
}

} // namespace benchhost
