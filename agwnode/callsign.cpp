/*
 * Checks callsign text and gives it one spelling, so that equal stations compare equal as plain
 * strings. sameCallsign folds case only: it finds "AB1C-0" and "AB1C" different unless both went
 * through normalCallsign first.
 */
#include "agwnode/callsign.h"

#include "framework/ascii_text.h"

namespace agw {

bool normalCallsign(const std::string& text, std::string& out) {
    std::size_t i = 0;
    std::string base;
    while (i < text.size() && kiv::isAsciiLetterOrDigit(text[i])) {
        base += kiv::asciiUpper(text[i]);
        ++i;
    }
    if (base.empty() || base.size() > 6) return false;
    if (i == text.size()) {
        out = base;
        return true;
    }
    // One or two characters must follow the dash, so "AB1C-" and "AB1C-007" fail here and ssid
    // cannot pass 99.
    if (text[i] != '-' || i + 1 == text.size() || text.size() - i - 1 > 2) return false;
    int ssid = 0;
    for (std::size_t j = i + 1; j < text.size(); ++j) {
        if (!kiv::isAsciiDigit(text[j])) return false;
        ssid = ssid * 10 + (text[j] - '0');
    }
    if (ssid > 15) return false;
    // Rebuilt from the number, so "-07" becomes "-7"; out is written only on success.
    out = ssid == 0 ? base : base + "-" + std::to_string(ssid);
    return true;
}

bool sameCallsign(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (kiv::asciiUpper(a[i]) != kiv::asciiUpper(b[i])) return false;
    return true;
}

} // namespace agw
