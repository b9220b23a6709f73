// ASCII text rules shared by the drivers. Host texts and callsigns are ASCII; these never
// depend on the C library's locale, so a host that sets one changes nothing here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// Blank, tab, line feed, vertical tab, form feed, carriage return.
inline bool isAsciiWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool isAsciiLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

inline char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The words of a list whose words are separated by commas, white space or both.
inline std::vector<std::string> splitAsciiList(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ',' || isAsciiWhiteSpace(c)) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// The first character of a NUL-terminated text that is not white space.
inline const char* skipAsciiWhiteSpace(const char* p) {
    while (isAsciiWhiteSpace(*p)) ++p;
    return p;
}

struct DecimalRead {
    int32_t value;   // 0 when no digit was read
    bool hasDigits;  // whether at least one digit followed the optional sign
    std::size_t end; // offset just after the last character read
};

// A signed decimal number as the drivers read every number a host gives them: leading white
// space skipped, an optional '+' or '-', then digits up to the first other character, a NUL or
// `size` bytes. A value beyond 32 bits stays at the nearest limit (INT32_MIN or INT32_MAX).
inline DecimalRead readAsciiDecimal(const char* text, std::size_t size = SIZE_MAX) {
    std::size_t i = 0;
    while (i < size && isAsciiWhiteSpace(text[i])) ++i;
    bool negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The magnitude stops growing at the limit of its sign, so it never overflows.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t magnitude = 0;
    bool digits = false;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) magnitude = limit;
    }
    return {static_cast<int32_t>(negative ? -magnitude : magnitude), digits, i};
}

} // namespace kiv
