#include "ipgate/operator_message.h"

#include <cstdarg>
#include <cstdio>

#include "platform/windowing.h"

namespace ipgate {

void ShowSocketMessage(const char* format, ...) {
    char text[256]; // at most 255 characters and the NUL
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    plat::showStopMessage("Socket", text);
}

} // namespace ipgate
