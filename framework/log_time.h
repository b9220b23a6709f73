// The time stamp that starts each line of the libraries' log files: local time to the
// millisecond, "2026-12-19 07:20:31.042". Pure logic over the C library's clock.
#pragma once
#include <string>

namespace kiv {

// Not safe against another thread's localtime: call it under the log's own lock.
std::string logTimeStamp();

} // namespace kiv
