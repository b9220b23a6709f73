/*
 * Words the console's line for each login decision and keeps the counts that go into it: one of
 * unknown callsigns for all callers together, one of wrong passwords per callsign. Calling
 * meaning() changes these counts, so it must run once per decision, in the order the requests
 * came.
 */
#include "tools/console/login_tries.h"

#include "kivdrv.h"

namespace kivconsole {

namespace {

std::string tryAgainOrClosed(const char* what, int count) {
    std::string tries = "bad try " + std::to_string(count) + " of " + std::to_string(LoginTries::kTries);
    if (count >= LoginTries::kTries) return std::string(what) + ", " + tries + ": the driver closes the connection";
    return std::string(what) + ", may try again (" + tries + ")";
}

} // namespace

std::string LoginTries::meaning(const LoginDecision& d) {
    if (d.step == LoginStep::Callsign) {
        if (d.answer == KIV_CALLSIGN_BAD) {
            std::string text = tryAgainOrClosed("unknown callsign", ++badCallsigns_);
            // The text above already says "bad try 5 of 5"; the next unknown callsign starts at 1
            // again.
            if (badCallsigns_ >= kTries) badCallsigns_ = 0;
            return text;
        }
        badCallsigns_ = 0;
        if (d.answer == KIV_CALLSIGN_ASK_PASSWORD_6) wrongPasswords_[d.callsign] = 0; // the driver counts anew
        return d.meaning;
    }
    if (d.step == LoginStep::Password) {
        if (d.answer == KIV_PASSWORD_BAD) {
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
