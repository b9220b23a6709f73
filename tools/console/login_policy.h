// The console's answers to the telnet driver's login requests (KIVDRV_REQUEST).
//
// The driver sends two texts: "CALL^password" (the literal word) after the callsign line, and
// "CALL^typed" after the password line. Nothing else tells them apart, so a caller who types
// the word "password" as the password sends the callsign request's very text. The console
// therefore answers every callsign request for a known callsign with 6: after a callsign 6
// means "ask for the password", after a password it means "wrong password, try again", so
// the mix-up can never admit anyone. (The users file refuses that word as a password.)
//
//   callsign request, known callsign        6  ask for the password
//   callsign request, unknown callsign      2  "Invalid callsign", the caller may try again
//                                              (the driver closes after the fifth)
//   password request, right password        1  admit, or 3 admit read-only for an "ro" user
//   password request, wrong password        6  "Password : " again (closed after the fifth)
//   password request, unknown callsign      4  refuse (close)
//   text without a caret                    4  refuse
//
// A decision carries the callsign but never the password.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kivdrv.h"
#include "tools/console/users_file.h"

namespace kivconsole {

enum class LoginStep { Callsign, Password, Malformed };

struct LoginDecision {
    LoginStep step = LoginStep::Malformed;
    std::string callsign;                 // as the driver sent it (upper case), for display
    int32_t answer = KIV_CALLSIGN_REFUSE; // refuses either request
    const char* meaning = "refuse";
};

LoginDecision decideLogin(const std::vector<UserEntry>& users, const char* requestText);

// While the console closes the port, every request is refused.
LoginDecision refuseLogin(const char* requestText);

} // namespace kivconsole
