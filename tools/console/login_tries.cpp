#include "tools/console/login_tries.h"

namespace kivconsole {

namespace {

std::string tryAgainOrClosed(const char* what, int count) {
    std::string tries = "bad try " + std::to_string(count) + " of " + std::to_string(LoginTries::kTries);
    if (count >= LoginTries::kTries) return std::string(what) + ", " + tries + ": the driver closes the connection";
    return std::string(what) + ", may try again (" + tries + ")";
}

} // namespace

std::string LoginTries::meaning(const LoginDecision& d) {
    const int kBadCallsign = 2, kAskPassword = 6, kWrongPassword = 6;
    if (d.step == LoginStep::Callsign) {
        if (d.answer == kBadCallsign) {
            std::string text = tryAgainOrClosed("unknown callsign", ++badCallsigns_);
            if (badCallsigns_ >= kTries) badCallsigns_ = 0;
            return text;
        }
        badCallsigns_ = 0;
        if (d.answer == kAskPassword) wrongPasswords_[d.callsign] = 0; // the driver counts anew
        return d.meaning;
    }
    if (d.step == LoginStep::Password) {
        if (d.answer == kWrongPassword) {
            int& count = wrongPasswords_[d.callsign];
            std::string text = tryAgainOrClosed("wrong password", ++count);
            if (count >= kTries) wrongPasswords_.erase(d.callsign);
            return text;
        }
        wrongPasswords_.erase(d.callsign);
    }
    return d.meaning;
}

} // namespace kivconsole
