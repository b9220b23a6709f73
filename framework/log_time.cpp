/*
 * Formats one reading of the system clock as local time; seconds and milliseconds come from that
 * same reading, so they cannot disagree.
 */
#include "framework/log_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kiv {

std::string logTimeStamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    char text[64] = "";
    // A time that localtime cannot convert yields an empty text.
    if (const std::tm* tm = std::localtime(&t)) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm->tm_year + 1900, tm->tm_mon + 1,
                      tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, ms);
    }
    return text;
}

} // namespace kiv
