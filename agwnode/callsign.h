// Callsigns as the engine takes them: one to six letters and digits, then optionally "-" and an
// SSID from 1 to 15; upper case (the engine sends nothing for lower-case calls).
#pragma once
#include <string>

namespace agw {

// The callsign in its normal form (upper case, "-0" left out) into out; false when the text
// is not a callsign.
bool normalCallsign(const std::string& text, std::string& out);

// Equal callsigns, ignoring case.
bool sameCallsign(const std::string& a, const std::string& b);

} // namespace agw
