// Settings files of the INI kind that an operator places beside a library: "[section]" lines,
// "key = value" lines, comments starting with ';' or '#', blank lines. The reader only splits
// the text; each library checks its own keys and values and reports what it does not know.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

struct SettingsEntry {
    std::string section; // lower case; empty before the first section line
    std::string key;     // lower case
    std::string value;   // as written, without the blanks around it
    int line;            // 1-based, for reports
};

struct SettingsProblem {
    int line;
    std::string text; // what is wrong, in an operator's words
};

struct Settings {
    std::vector<SettingsEntry> entries;
    std::vector<SettingsProblem> problems; // lines that are neither of the forms above
    std::vector<int> sectionLines;         // the lines of the "[section]" form, for files that have none
};

// Splits settings text. Line ends may be LF or CR LF; a UTF-8 byte-order mark is skipped.
Settings parseSettings(const std::string& text);

// Reads and splits a settings file. False when the file cannot be opened (a missing file means
// the library's defaults); out is then empty.
bool readSettingsFile(const std::string& path, Settings& out);

// A setting's value as a whole number from `least` to `most`, read by the drivers' one decimal
// reader (readAsciiDecimal) and to its end: "12" and "+12" are 12; "", "12s", "1 2" and a value
// out of the range are refused (false, out unchanged).
bool readSettingNumber(const std::string& value, std::int32_t least, std::int32_t most, std::int32_t& out);

} // namespace kiv
