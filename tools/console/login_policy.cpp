/*
 * Answers a login request from its text and the users list alone, with no memory of earlier
 * requests. classify first decides which step the text belongs to and splits off the callsign;
 * decideLogin then looks the user up and picks the answer with its meaning for the log, while
 * refuseLogin gives the same refusal whatever the step.
 */
#include "tools/console/login_policy.h"

#include <cstring>

namespace kivconsole {

namespace {

const char kCallsignSuffix[] = "^password";

LoginDecision classify(const char* requestText, std::string* password) {
    LoginDecision d;
    std::string text = requestText ? requestText : "";
    std::size_t suffix = sizeof kCallsignSuffix - 1;
    // Tested before the split at a caret, since K1ABC^password would otherwise pass for an attempt
    // with the password "password".
    if (text.size() >= suffix && text.compare(text.size() - suffix, suffix, kCallsignSuffix) == 0) {
        d.step = LoginStep::Callsign;
        d.callsign = text.substr(0, text.size() - suffix);
        return d;
    }
    // The first caret splits, so a password may contain others: K1ABC^a^b gives the password a^b.
    std::size_t caret = text.find('^');
    if (caret == std::string::npos) {
        d.step = LoginStep::Malformed;
        return d;
    }
    d.step = LoginStep::Password;
    d.callsign = text.substr(0, caret);
    if (password) *password = text.substr(caret + 1);
    return d;
}

} // namespace

LoginDecision decideLogin(const std::vector<UserEntry>& users, const char* requestText) {
    std::string password;
    LoginDecision d = classify(requestText, &password);
    const UserEntry* user = d.step == LoginStep::Malformed ? nullptr : findUser(users, d.callsign);
    switch (d.step) {
    case LoginStep::Callsign:
        if (user) {
            d.answer = KIV_CALLSIGN_ASK_PASSWORD_6; // "bad password" if it were a password request
            d.meaning = "ask for the password";
        } else {
            d.answer = KIV_CALLSIGN_BAD;
            d.meaning = "unknown callsign, may try again";
        }
        break;
    case LoginStep::Password:
        // This must come first, as the branches below read through user.
        if (!user) {
            d.answer = KIV_PASSWORD_REFUSE;
            d.meaning = "refuse: unknown callsign";
        } else if (password != user->password) {
            d.answer = KIV_PASSWORD_BAD;
            d.meaning = "wrong password, may try again";
        } else if (user->readOnly) {
            d.answer = KIV_PASSWORD_ADMIT_READONLY;
            d.meaning = "admit read-only";
        } else {
            d.answer = KIV_PASSWORD_ADMIT;
            d.meaning = "admit";
        }
        break;
    case LoginStep::Malformed:
        d.answer = KIV_CALLSIGN_REFUSE;
        d.meaning = "refuse: not a login request text";
        break;
    }
    return d;
}

LoginDecision refuseLogin(const char* requestText) {
    // The password is not needed here, but the step and callsign are still filled in for
    // formatLogin.
    LoginDecision d = classify(requestText, nullptr);
    d.answer = KIV_CALLSIGN_REFUSE; // refuses a password request as well
    d.meaning = "refuse: the port is closing";
    return d;
}

} // namespace kivconsole
