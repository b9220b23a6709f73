/*
 * Builds each line as one string and hands it straight to WriteFile, with no buffer in between.
 * All three functions end in writeAll, which gives up silently when the handle is absent or a
 * write fails.
 */
#include "tools/console/win32/line_output.h"

#include <windows.h>

#include "tools/console/event_format.h"

namespace kivconsole {

namespace {
void writeAll(DWORD which, const std::string& text) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    const char* p = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    // A write may take only part of the text, so the rest is tried again; a write of zero bytes
    // ends the loop, which would otherwise spin.
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(h, p, left, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}
} // namespace

void writeLine(const std::string& line) { writeAll(STD_OUTPUT_HANDLE, line + "\n"); }

void writeTimedLine(const std::string& line) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    ClockTime t;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    t.millisecond = st.wMilliseconds;
    writeLine(timestamp(t) + " " + line);
}

void writeError(const std::string& line) { writeAll(STD_ERROR_HANDLE, "kivconsole: error: " + line + "\n"); }

} // namespace kivconsole
