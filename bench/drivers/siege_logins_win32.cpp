// Under Wine the driver is a DLL, its records out of the benchmark's reach.
#include "bench/drivers/siege_logins.h"

int loginsUnderWay(int32_t) { return -1; }
