// Windows Sockets error numbers in words, for the operator's messages.
#pragma once
#include <cstdint>

namespace ipgate {

// The text of a Windows Sockets error number; "Unknown" for every number not in the table.
const char* SocketErrorText(int32_t number);

} // namespace ipgate
