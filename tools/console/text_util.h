// Small text helpers shared by the console's portable parts.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace kivconsole {

// Splits at runs of blanks and tabs; no empty words.
std::vector<std::string> splitWords(const std::string& text);
// The text without leading and trailing blanks, tabs, CR and LF.
std::string trim(const std::string& text);
std::string toUpper(std::string text);
bool equalsIgnoreCase(const std::string& a, const std::string& b);
// A whole decimal number (digits only, optional leading '-') within [low, high].
bool parseInt(const std::string& text, long low, long high, long* value);
// The bytes as one line of text: \r \n \t \\ \" and \xNN for the other bytes outside 0x20..0x7E.
std::string escapeBytes(const void* data, std::size_t count);
std::string escapeText(const std::string& text);
// The text of a fixed field: up to its first NUL, at most `size` bytes.
std::string fieldText(const char* field, std::size_t size);

} // namespace kivconsole
