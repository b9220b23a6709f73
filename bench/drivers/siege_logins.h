// How many logins a port has under way, where the benchmark can see the driver's channels.
#pragma once
#include <cstdint>

// The channels of port `portNumber` in the login, or -1 when this process cannot see them (the
// port is not open here, or the driver is a DLL).
int loginsUnderWay(int32_t portNumber);
