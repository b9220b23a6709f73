// Counts the bad callsigns and wrong passwords in a row, as the telnet driver does: it lets a
// caller try again four times and closes the connection at the fifth. The console's line for
// each answer then says whether the caller may try again or is cut off.
//
// A login request names the callsign but not the connection, so the console counts in the
// order the requests come: exact while one caller at a time logs in, which is how the console
// is used; callers who log in at the same moment share the count of bad callsigns.
#pragma once
#include <map>
#include <string>

#include "tools/console/login_policy.h"

namespace kivconsole {

class LoginTries {
public:
    static const int kTries = 5; // the driver closes the connection at the fifth

    // What `decision` means for the caller, for the console's line.
    std::string meaning(const LoginDecision& decision);

private:
    int badCallsigns_ = 0;
    std::map<std::string, int> wrongPasswords_; // by callsign, from the password prompt on
};

} // namespace kivconsole
