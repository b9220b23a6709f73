// The console's users file: who may log in through the telnet driver.
//
// One user per line:  CALLSIGN  PASSWORD  [rw|ro]
//   CALLSIGN  letters, digits, '-' and '/', at most 99 characters; compared in upper case
//   PASSWORD  printable characters without blanks (what a caller can type), 1 to 255 of them,
//             case kept; the word "password" is not allowed (see login_policy.h)
//   rw        full access (the default); ro: admitted read-only
// Blank lines and lines whose first non-blank character is '#' are ignored; CR LF line ends
// and a leading UTF-8 byte-order mark are accepted.
//
// Error texts name the line and what is wrong, never the line's contents, so that a
// malformed line cannot bring a password to the screen.
#pragma once
#include <string>
#include <vector>

namespace kivconsole {

struct UserEntry {
    std::string callsign; // upper case
    std::string password;
    bool readOnly = false;
};

struct UsersParseResult {
    bool ok = false;
    std::vector<UserEntry> users;
    std::string error; // when !ok: "line N: ..."
};

UsersParseResult parseUsersFile(const std::string& text);

// The entry for `callsign` (any case), or nullptr.
const UserEntry* findUser(const std::vector<UserEntry>& users, const std::string& callsign);

} // namespace kivconsole
