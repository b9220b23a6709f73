/*
 * Formats a printf-style message into a fixed stack buffer and hands it to the platform's stop
 * box.
 */
#include "ipgate/operator_message.h"

#include <cstdarg>
#include <cstdio>

#include "platform/windowing.h"

namespace ipgate {

namespace {

using ShowBox = void (*)(const char* title, const char* text);

__attribute__((format(printf, 2, 0))) void show(ShowBox box, const char* format, va_list args) {
    char text[256]; // at most 255 characters and the NUL
    // A longer text is cut to fit and still ends in a NUL.
    std::vsnprintf(text, sizeof text, format, args);
    box("Socket", text);
}

} // namespace

void ShowSocketMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    show(plat::showStopMessage, format, args);
    va_end(args);
}

} // namespace ipgate
