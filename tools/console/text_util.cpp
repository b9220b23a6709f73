/*
 * Small text helpers for reading typed or stored text and for showing raw bytes on one line. The
 * reading side splits, trims, compares and converts numbers; the showing side turns bytes into
 * printable ASCII. They keep no state and work on bytes, without regard to the locale.
 */
#include "tools/console/text_util.h"

#include <cstdio>
#include <cstring>

#include "framework/ascii_text.h"

namespace kivconsole {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpaceOrLineEnd(char c) { return isBlank(c) || c == '\r' || c == '\n'; }
} // namespace

// Only blanks and tabs separate words, so a CR stays part of the last word unless the caller trims
// the line first.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        // Blanks at the end leave start at the end of the text; the test keeps that from adding an
        // empty word.
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

std::string trim(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && isSpaceOrLineEnd(text[b])) ++b;
    while (e > b && isSpaceOrLineEnd(text[e - 1])) --e;
    return text.substr(b, e - b);
}

std::string toUpper(std::string text) {
    for (char& c : text) c = kiv::asciiUpper(c);
    return text;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) { return toUpper(a) == toUpper(b); }

// Leaves *value untouched on failure. A plus sign, blanks or a lone "-" are refused.
bool parseInt(const std::string& text, long low, long high, long* value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    // Nine digits reach at most 999999999, which fits a 32-bit long, so the sum below cannot
    // overflow. Leading zeros count as digits.
    if (i == text.size() || text.size() - i > 9) return false; // no digits, or beyond what we need
    long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    if (negative) v = -v;
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

// For fixed-size fields that may lack a NUL: the search stops at size, and a full field is
// returned whole.
std::string fieldText(const char* field, std::size_t size) {
    const void* nul = std::memchr(field, 0, size);
    std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size;
    return std::string(field, n);
}

std::string escapeBytes(const void* data, std::size_t count) {
    // Read as unsigned, since a negative char such as 0xE9 would be widened and printed as
    // FFFFFFE9.
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char c = p[i];
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        // Escaping the backslash itself keeps a real CR distinct from a typed backslash followed
        // by r.
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        default:
            if (c >= 0x20 && c <= 0x7E) {
                out += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            }
        }
    }
    return out;
}

std::string escapeText(const std::string& text) { return escapeBytes(text.data(), text.size()); }

} // namespace kivconsole
