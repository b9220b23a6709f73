/*
 * Turns the caller's program name and arguments into one command line for the interpreter,
 * entirely in fixed buffers, where a text that does not fit gives false. The base name is cut
 * first, candidates are formed from it, and the extension that was found picks the word rule for
 * the argument line. Both paths must be quoted before buildCommandLine, which copies them as they
 * are and looks at the program's first character to choose its outer quotes. No state is kept
 * between calls.
 */
#include "generic/command_text.h"

#include <cctype>
#include <cstring>

namespace generic {

// The order decides which program runs when several exist: with both X.EXE and X.BAT present, the
// caller's search stops at X.EXE.
const char* const kProgramExtensions[4] = {"EXE", "COM", "BAT", "CMD"};
const char kInterpreterSwitches[] = "/V:OFF /E:ON";

namespace {

bool isPlainChar(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    // strchr also finds the string's own terminator, so without the zero test a NUL would count as
    // plain.
    return c != 0 && std::strchr("#$*+-./:?@\\_", c) != nullptr;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool appendBackslashes(ArgumentText& line, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!line.append('\\')) return false;
    return true;
}

bool appendQuotedWord(ArgumentText& line, const char* word, std::size_t length) {
    if (!line.append('"')) return false;
    // Length of the backslash run just written. The run is already in the line once, so appending
    // the same number again doubles it.
    std::size_t backslashes = 0;
    for (std::size_t i = 0; i < length; ++i) {
        char c = word[i];
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') {
                // n backslashes before a quote become 2n, and the quote is doubled.
                if (!appendBackslashes(line, backslashes) || !line.append('"')) return false;
            } else if (c == '%') {
                // The "%" itself follows from the common append below, so 50% becomes
                // "50%%cd:~,%".
                if (!line.append("%%cd:~,")) return false;
            }
            backslashes = 0;
        }
        if (!line.append(c)) return false;
    }
    // Backslashes before the closing quote are doubled too.
    return appendBackslashes(line, backslashes) && line.append('"');
}

bool quotePath(PathText& path) {
    for (std::size_t i = 0; i < path.length(); ++i) {
        if (!isPlainChar(path.c_str()[i])) {
            PathText quoted;
            // The two quotes and the NUL must fit too, so a path needing quotes may have at most
            // 257 characters. It is built aside, leaving path unchanged on failure.
            if (!quoted.append('"') || !quoted.append(path.c_str(), path.length()) || !quoted.append('"')) return false;
            path = quoted;
            return true;
        }
    }
    return true;
}

} // namespace

bool takeBaseName(char*& entry, PathText& baseName) {
    baseName.clear();
    const char* start = entry;
    const char* dot = std::strchr(start, '.');
    std::size_t length = dot ? static_cast<std::size_t>(dot - start) : std::strlen(start);
    entry += length;
    return baseName.append(start, length);
}

bool formCandidate(const char* baseName, const char* extension, PathText& candidate) {
    candidate.clear();
    return candidate.append(baseName) && candidate.append('.') && candidate.append(extension);
}

namespace {

// True when the word goes out as it stands (letters, digits and #$*+-./:?@\_ only).
bool isPlainWord(const char* word, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (!isPlainChar(word[i])) return false;
    return true;
}

} // namespace

bool appendArgumentWord(ArgumentText& line, const char* word, std::size_t length) {
    // Work on a copy: a word that runs out of room halfway leaves no open quote in the caller's
    // line.
    ArgumentText extended = line;
    bool ok = isPlainWord(word, length) ? extended.append(word, length) : appendQuotedWord(extended, word, length);
    if (!ok || !extended.append(' ')) return false;
    line = extended;
    return true;
}

WordRule wordRuleFor(const char* extension) {
    static const char* const batchExtensions[] = {"BAT", "CMD"};
    for (const char* batch : batchExtensions) {
        // A shorter extension stops the loop at its NUL, so nothing past its end is read. Both
        // texts must end together: "bat" matches, "BATX" does not.
        std::size_t i = 0;
        while (batch[i] && std::toupper(static_cast<unsigned char>(extension[i])) == batch[i]) ++i;
        if (!batch[i] && !extension[i]) return WordRule::PlainOnly;
    }
    return WordRule::QuoteWhereNeeded;
}

bool buildArgumentLine(std::int32_t argc, char* const* argv, ArgumentText& line, WordRule rule) {
    line.clear();
    for (std::int32_t i = 1; i < argc; ++i) {
        const char* entry = argv[i];
        if (!entry) continue;
        // CR and LF are not blanks here, so they would otherwise end up inside a word.
        if (std::strpbrk(entry, "\r\n")) return false;
        const char* p = entry;
        while (*p) {
            while (isBlank(*p)) ++p;
            const char* word = p;
            while (*p && !isBlank(*p)) ++p;
            std::size_t length = static_cast<std::size_t>(p - word);
            // Trailing blanks leave an empty word, which is dropped; an empty argument therefore
            // never reaches the program.
            if (length == 0) continue;
            if (rule == WordRule::PlainOnly && !isPlainWord(word, length)) return false;
            if (!appendArgumentWord(line, word, length)) return false;
        }
    }
    return true;
}

bool quoteProgramPath(PathText& path) {
    // Double quotes do not stop the interpreter from expanding %variables%, so quoting alone could
    // not protect such a path.
    if (std::strpbrk(path.c_str(), "\"%")) return false;
    return quotePath(path);
}

bool quoteInterpreterPath(PathText& path) {
    if (path.empty() || std::strchr(path.c_str(), '"')) return false;
    return quotePath(path);
}

bool buildCommandLine(const char* interpreter, const char* program, const char* arguments, CommandText& commandLine) {
    commandLine.clear();
    // For example, a quoted "C:\My Apps\x.EXE" with the argument a gives /C ""C:\My Apps\x.EXE" a
    // ".
    bool wrap = program[0] == '"';
    return commandLine.append(interpreter) && commandLine.append(' ') && commandLine.append(kInterpreterSwitches) &&
           commandLine.append(" /C ") && (!wrap || commandLine.append('"')) && commandLine.append(program) &&
           commandLine.append(' ') && commandLine.append(arguments) && (!wrap || commandLine.append('"'));
}

std::int32_t resultFromExitCode(std::uint32_t exitCode) {
    // The comparison is unsigned, so large codes such as 0xC0000005 also give -1 and no other
    // negative result can occur.
    return exitCode < 255 ? static_cast<std::int32_t>(exitCode) : -1;
}

void terminateOutput(char* outbuf, std::uint32_t outsize, std::uint32_t n) {
    // With outsize 80, 79 bytes get a NUL at index 79, while 80 bytes fill the buffer and get
    // none.
    if (n > 0 && n < outsize) outbuf[n] = 0;
}

} // namespace generic
