/*
 * Turns the text of a users file into a list of entries and looks callsigns up in such a list. The
 * parser walks the text line by line, splits a content line into words and hands them to a checker
 * that answers with an error text, or with an empty string when the line is good. The first
 * problem ends the parse with an empty list, so a caller gets the whole file or none of it.
 * Callsigns are stored in upper case, and the lookup raises its argument the same way before it
 * compares.
 */
#include "tools/console/users_file.h"

#include "tools/console/text_util.h"

namespace kivconsole {

namespace {

const std::size_t kMaxCallsign = 99;  // what the driver keeps of a typed callsign
const std::size_t kMaxPassword = 255; // what the driver collects of a typed password

bool callsignCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/';
}

// The driver keeps only printable characters other than the blank from a typed password.
bool typeableCharacter(char c) { return c >= 0x21 && c <= 0x7E; }

std::string checkEntry(const std::vector<std::string>& words, UserEntry* entry) {
    if (words.size() < 2) return "expected CALLSIGN PASSWORD [rw|ro], found fewer than two fields";
    if (words.size() > 3) return "expected CALLSIGN PASSWORD [rw|ro], found more than three fields";
    const std::string& call = words[0];
    if (call.size() > kMaxCallsign) return "the callsign is longer than 99 characters";
    for (char c : call)
        if (!callsignCharacter(c)) return "the callsign may hold only letters, digits, '-' and '/'";
    const std::string& password = words[1];
    if (password.size() > kMaxPassword) return "the password is longer than 255 characters";
    for (char c : password)
        if (!typeableCharacter(c)) return "the password holds a character that a caller cannot type";
    if (password == "password")
        return "this password is not allowed: the driver's callsign request ends in that very word";
    // The entry is filled before the third field is checked, so a caller must drop it when an
    // error text comes back.
    entry->callsign = toUpper(call);
    entry->password = password;
    entry->readOnly = false;
    if (words.size() == 3) {
        if (equalsIgnoreCase(words[2], "ro"))
            entry->readOnly = true;
        else if (!equalsIgnoreCase(words[2], "rw"))
            return "the third field must be rw or ro";
    }
    return std::string();
}

} // namespace

UsersParseResult parseUsersFile(const std::string& text) {
    UsersParseResult result;
    std::size_t pos = 0;
    // A text shorter than three bytes, even an empty one, compares unequal here and does not
    // throw.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    int lineNumber = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // Without a final newline this lands one past the end of the text, which ends the loop.
        pos = end + 1;
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in an editor.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string content = trim(line);
        if (content.empty() || content[0] == '#') continue;
        UserEntry entry;
        std::string problem = checkEntry(splitWords(content), &entry);
        if (problem.empty() && findUser(result.users, entry.callsign))
            problem = "callsign " + entry.callsign + " is listed twice";
        if (!problem.empty()) {
            result.error = "line " + std::to_string(lineNumber) + ": " + problem;
            result.users.clear();
            return result;
        }
        result.users.push_back(entry);
    }
    result.ok = true;
    return result;
}

const UserEntry* findUser(const std::vector<UserEntry>& users, const std::string& callsign) {
    std::string wanted = toUpper(callsign);
    // The result points into the caller's vector and is good until that vector changes.
    for (const UserEntry& u : users)
        if (u.callsign == wanted) return &u;
    return nullptr;
}

} // namespace kivconsole
