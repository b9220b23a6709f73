/*
 * Turns log bytes that arrive in chunks of any size into lines for display. feed gathers them in
 * partial_, which lives on between calls, until a newline or the size cap ends a line; the stamp
 * is then cut off before the rest is escaped.
 */
#include "tools/console/log_lines.h"

namespace kivconsole {

namespace {
const std::size_t kMaxLine = 4096; // a longer line is shown in pieces
const char kStampShape[] = "dddd-dd-dd dd:dd:dd.ddd ";

// Paths keep their backslashes; a control byte (a callsign heard on air may hold one) is shown
// as \xNN.
std::string printable(const std::string& line) {
    std::string out;
    // As unsigned char, 0xE9 stays positive: c >> 4 gives 14 ('E') and c & 15 gives 9.
    for (unsigned char c : line) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
} // namespace

std::vector<std::string> LogLines::feed(const char* bytes, std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        // The cap is tested before c is added, so 4096 bytes and then a newline give one line,
        // with no empty one after it.
        if (c == '\n' || partial_.size() == kMaxLine) {
            if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            lines.push_back(printable(withoutTimeStamp(partial_)));
            partial_.clear();
            if (c == '\n') continue;
        }
        partial_ += c;
    }
    return lines;
}

std::string nodeLibraryLine(const std::string& line) {
    static const char kPrefix[] = "node library";
    return line.compare(0, sizeof kPrefix - 1, kPrefix) == 0 ? line : std::string(kPrefix) + ": " + line;
}

std::string withoutTimeStamp(const std::string& line) {
    const std::size_t n = sizeof kStampShape - 1;
    // Keeps the loop below inside the line; n is 24, the shape without its NUL.
    if (line.size() < n) return line;
    for (std::size_t i = 0; i < n; ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (kStampShape[i] == 'd' ? !digit : line[i] != kStampShape[i]) return line;
    }
    return line.substr(n);
}

} // namespace kivconsole
