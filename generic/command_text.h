// The texts the program runner builds for one run: the base name, the argument line and the
// interpreter's command line. Nothing here touches the system.
//
// Arguments reach the program through the command interpreter, which would otherwise act on
// & | < > ^ ( ) and expand %variables% in them. Every word that holds anything beyond
// letters, digits and #$*+-./:?@\_ is therefore passed in double quotes, with each " doubled,
// the backslashes before a quote (or before the closing quote) doubled for the program's
// start-up code, and each % written as %%cd:~,% so that no variable name can form: the
// interpreter keeps a lone "%" whose name would be empty, and %cd:~,% is an empty piece of
// the current-directory variable. The interpreter is started with delayed expansion off and
// command extensions on, which that form relies on. A batch file gets plain words only (see
// WordRule).
#pragma once
#include <cstddef>
#include <cstdint>

#include "generic/bounded_text.h"

namespace generic {

using PathText = BoundedText<260>;
using ArgumentText = BoundedText<260>;
using CommandText = BoundedText<520>;

// The extensions tried, in this order, after the base name.
extern const char* const kProgramExtensions[4];

// Copies entry up to its first "." (or its end) into baseName and moves entry to that point.
// entry is moved even when the name would not fit; false then.
bool takeBaseName(char*& entry, PathText& baseName);

// "%s.%s" of a base name and an extension; false when it would not fit.
bool formCandidate(const char* baseName, const char* extension, PathText& candidate);

// Appends one word, in the form above, and a blank. False when it would not fit.
bool appendArgumentWord(ArgumentText& line, const char* word, std::size_t length);

// Which words the program found may be given. A batch file (BAT or CMD) has each argument
// substituted into its own lines, which the interpreter then parses again (Wine's cmd.exe
// even expands %-references inside a substituted argument a second time), so no quoting
// keeps a word inert there: a batch file gets plain words only (ASCII letters, digits and
// #$*+-./:?@\_), and any other word refuses the call. Other programs get every word, quoted
// where needed.
enum class WordRule { QuoteWhereNeeded, PlainOnly };
WordRule wordRuleFor(const char* extension);

// Entries 1 to argc - 1, each split into words at blanks and tabs, each word followed by a
// blank. False when an entry holds CR or LF, when a word is not plain under PlainOnly, or
// when the line would not fit. Null entries add nothing.
bool buildArgumentLine(std::int32_t argc, char* const* argv, ArgumentText& line,
                       WordRule rule = WordRule::QuoteWhereNeeded);

// Encloses the program path in double quotes when it holds anything beyond the plain
// characters. False for a path holding " or % (no file name does), or when it would not fit.
bool quoteProgramPath(PathText& path);

// Encloses the interpreter path in double quotes when it holds anything beyond the plain
// characters. False for an empty path, one holding ", or when it would not fit.
bool quoteInterpreterPath(PathText& path);

// The switches given to the interpreter before " /C ".
extern const char kInterpreterSwitches[];

// interpreter, the switches, " /C ", then the program path, a blank and the argument line.
// When that command begins with a quote it is enclosed in one more pair of quotes: the
// interpreter takes off the first and the last quote of what follows /C unless exactly two
// quotes are present, so the program's own quotes always survive. False when it would not fit.
bool buildCommandLine(const char* interpreter, const char* program, const char* arguments, CommandText& commandLine);

// The interpreter's exit code as the caller's result: the code when below 255, else -1.
std::int32_t resultFromExitCode(std::uint32_t exitCode);

// After n bytes of output were copied into outbuf: a NUL follows them only when there is room
// and there was output at all.
void terminateOutput(char* outbuf, std::uint32_t outsize, std::uint32_t n);

} // namespace generic
