/*
 * Splits INI text into entries that each carry their section, key, value and line number, and
 * reads single values as bounded numbers. A line that cannot be split is recorded as a problem and
 * parsing goes on with the next. Reading a file loads it whole and hands the text to the same
 * parser.
 */
#include "framework/settings_file.h"

#include <cstdio>

#include "framework/ascii_text.h"

namespace kiv {

namespace {

std::string trimmed(const std::string& s) {
    std::string::size_type b = 0, e = s.size();
    while (b < e && isAsciiWhiteSpace(s[b])) ++b;
    while (e > b && isAsciiWhiteSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string lowered(std::string s) {
    for (char& c : s) c = asciiLower(c);
    return s;
}

} // namespace

Settings parseSettings(const std::string& text) {
    Settings out;
    std::string section;
    std::string::size_type start = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    int lineNumber = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Trimming also removes the CR of a CR LF line end.
        std::string line = trimmed(text.substr(start, end - start));
        // After a last line without a line feed this lies beyond the size, which ends the loop.
        start = end + 1;
        ++lineNumber;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            if (line.back() != ']' || line.size() < 3) {
                out.problems.push_back({lineNumber, "a section line must read [name]"});
                continue;
            }
            section = lowered(trimmed(line.substr(1, line.size() - 2)));
            out.sectionLines.push_back(lineNumber);
            continue;
        }
        std::string::size_type eq = line.find('=');
        // A line without '=' gets an empty key, so it is reported just like "= value".
        std::string key = eq == std::string::npos ? std::string() : trimmed(line.substr(0, eq));
        if (key.empty()) {
            out.problems.push_back({lineNumber, "a setting line must read key = value"});
            continue;
        }
        // Only the first '=' splits the line: "a = b=c" gives the value "b=c". The value may be
        // empty, and a ';' within it is kept.
        out.entries.push_back({section, lowered(key), trimmed(line.substr(eq + 1)), lineNumber});
    }
    return out;
}

bool readSettingsFile(const std::string& path, Settings& out) {
    // Cleared before the file is opened, so a failure leaves nothing from an earlier read.
    out = Settings();
    // C streams, not iostreams: under Wine the first file stream of each load of a library
    // built with the static runtime keeps a handle that its unload does not give back.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::string text;
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, n);
    std::fclose(file);
    out = parseSettings(text);
    return true;
}

bool readSettingNumber(const std::string& value, std::int32_t least, std::int32_t most, std::int32_t& out) {
    const DecimalRead number = readAsciiDecimal(value.c_str(), value.size());
    // The end must be the value's full size, which refuses "12s". The reader holds huge numbers at
    // the 32-bit limits, so 99999999999 arrives as INT32_MAX and fails any smaller upper bound.
    if (!number.hasDigits || number.end != value.size() || number.value < least || number.value > most) return false;
    out = number.value;
    return true;
}

} // namespace kiv
