// The texts of one run: base name, argument words, paths, command line, and the result rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "generic/command_text.h"

namespace generic {
namespace {

std::string wordForm(const std::string& word) {
    ArgumentText line;
    EXPECT_TRUE(appendArgumentWord(line, word.data(), word.size())) << word;
    return line.c_str();
}

// Letters, digits and the signs in the third case pass unchanged; any other character puts the
// whole word in quotes. Inside them a quote is doubled, and each percent sign is followed by
// %cd:~,%, which cmd.exe expands to an empty substring. So 50% is written as "50%%cd:~,%" and
// comes out of the expansion as 50% again, and %PATH% is not replaced by the variable.
TEST(ArgumentWord, PlainWordsGoOutAsTheyStandOthersAreQuoted) {
    struct Case {
        const char* word;
        const char* form;
    } cases[] = {
        {"abc", "abc "},
        {"Quiz42", "Quiz42 "},
        {"#$*+-./:?@\\_", "#$*+-./:?@\\_ "},
        {"C:\\mail\\in.txt", "C:\\mail\\in.txt "},
        {"trail\\", "trail\\ "}, // plain: no quote follows the backslash
        {"a&b", "\"a&b\" "},
        {"x|y", "\"x|y\" "},
        {"<in", "\"<in\" "},
        {">out", "\">out\" "},
        {"^", "\"^\" "},
        {"(x)", "\"(x)\" "},
        {"a,b", "\"a,b\" "},
        {"a;b", "\"a;b\" "},
        {"a=b", "\"a=b\" "},
        {"it's", "\"it's\" "},
        {"!x!", "\"!x!\" "},
        {"\xe4", "\"\xe4\" "},
        {"%PATH%", "\"%%cd:~,%PATH%%cd:~,%\" "},
        {"50%", "\"50%%cd:~,%\" "},
        {"%%", "\"%%cd:~,%%%cd:~,%\" "},
        {"say\"hi", "\"say\"\"hi\" "},
        {"\"", "\"\"\"\" "},
        {"a\\\"b", "\"a\\\\\"\"b\" "}, // a\"b: the backslash before the quote doubled
        {"a\\b&", "\"a\\b&\" "},       // a backslash before another character kept
        {"x&\\", "\"x&\\\\\" "},       // trailing backslash doubled before the closing quote
        {"x&\\\\", "\"x&\\\\\\\\\" "}, // two of them become four
    };
    for (const Case& c : cases) EXPECT_EQ(wordForm(c.word), c.form) << "word: " << c.word;
}

// Builds an argument vector as main gets it: the pointers lead into the strings held by the same
// object, with a null at the end that argc does not count. The strings must not change in number
// or length, nor the object be copied, once argv is filled.
struct Entries {
    std::vector<std::string> texts;
    std::vector<char*> argv;
    explicit Entries(std::vector<std::string> t) : texts(std::move(t)) {
        for (std::string& s : texts) argv.push_back(&s[0]);
        argv.push_back(nullptr);
    }
    std::int32_t argc() const { return static_cast<std::int32_t>(texts.size()); }
};

// The first entry is the program's name and is skipped. Entry borders do not survive: "b c" comes
// out as two words, as two entries would, and an entry of blanks gives none. Quoting is decided
// for each word, so "a&b c" quotes only a&b.
TEST(ArgumentLine, EntriesAreSplitIntoWordsAtBlanks) {
    struct Case {
        std::vector<std::string> argv;
        const char* line;
    } cases[] = {
        {{"quiz"}, ""},
        {{"quiz", "a"}, "a "},
        {{"quiz", "a", "b c"}, "a b c "},
        {{"quiz", "  a \t b  "}, "a b "},
        {{"quiz", ""}, ""},
        {{"quiz", "   "}, ""},
        {{"quiz", "a&b c", "d"}, "\"a&b\" c d "},
        {{"quiz", "& del *.*"}, "\"&\" del *.* "},
    };
    for (const Case& c : cases) {
        Entries e(c.argv);
        ArgumentText line;
        ASSERT_TRUE(buildArgumentLine(e.argc(), e.argv.data(), line));
        EXPECT_EQ(std::string(line.c_str()), c.line) << "entry count " << e.argc();
    }
}

TEST(ArgumentLine, ArgcOfOneOrLessReadsNoEntryAndNullEntriesAddNothing) {
    char name[] = "quiz";
    char* only[] = {name, nullptr};
    ArgumentText line;
    // With argc 1, 0 or -5 there is no argument to read, and that is a success with an empty line.
    for (std::int32_t argc : {1, 0, -5}) {
        ASSERT_TRUE(buildArgumentLine(argc, only, line));
        EXPECT_TRUE(line.empty());
    }
    char a[] = "a";
    char* withNull[] = {name, nullptr, a};
    ASSERT_TRUE(buildArgumentLine(3, withNull, line));
    EXPECT_STREQ(line.c_str(), "a ");
}

// One such character in one entry refuses the whole line, although the entry before it is good.
TEST(ArgumentLine, CarriageReturnOrLineFeedInAnyEntryRefuses) {
    for (const char* bad : {"a\rb", "a\nb", "\r", "ok\r\n"}) {
        Entries e({"quiz", "first", bad});
        ArgumentText line;
        EXPECT_FALSE(buildArgumentLine(e.argc(), e.argv.data(), line)) << "entry with CR/LF";
    }
}

// A batch file's arguments are put into its lines, which cmd.exe then parses, so quotes around
// them are not enough and words that would need them are refused. The extension is compared whole
// and without regard to case: cmd counts, BA and BATS do not.
TEST(ArgumentLine, ABatchFileGetsPlainWordsOnlyOtherProgramsEveryWord) {
    EXPECT_EQ(wordRuleFor("BAT"), WordRule::PlainOnly);
    EXPECT_EQ(wordRuleFor("CMD"), WordRule::PlainOnly);
    EXPECT_EQ(wordRuleFor("cmd"), WordRule::PlainOnly);
    for (const char* other : {"EXE", "COM", "BA", "BATS", ""})
        EXPECT_EQ(wordRuleFor(other), WordRule::QuoteWhereNeeded) << other;

    struct Case {
        std::vector<std::string> argv;
        const char* line; // nullptr: a batch file's call is refused
    } cases[] = {
        {{"quiz"}, ""},
        {{"quiz", "a", "B9"}, "a B9 "},
        {{"quiz", "#$*+-./:?@\\_"}, "#$*+-./:?@\\_ "},
        {{"quiz", "C:\\mail\\in.txt", "-v", "/Q"}, "C:\\mail\\in.txt -v /Q "},
        {{"quiz", "two words\there"}, "two words here "}, // blanks and tabs separate words
        {{"quiz", "trail\\"}, "trail\\ "},
        {{"quiz", "%2", "&echo>INJ"}, nullptr},
        {{"quiz", "ok", "a&b"}, nullptr},
        {{"quiz", "%PATH%"}, nullptr},
        {{"quiz", "!x!"}, nullptr},
        {{"quiz", "say\"hi\""}, nullptr},
        {{"quiz", "^"}, nullptr},
        {{"quiz", "x|y"}, nullptr},
        {{"quiz", "<in"}, nullptr},
        {{"quiz", ">out"}, nullptr},
        {{"quiz", "(x)"}, nullptr},
        {{"quiz", "a,b"}, nullptr},
        {{"quiz", "a;b"}, nullptr},
        {{"quiz", "a=b"}, nullptr},
        {{"quiz", "it's"}, nullptr},
        {{"quiz", "a`b"}, nullptr},
        {{"quiz", "a~b"}, nullptr},
        {{"quiz", "[x]"}, nullptr},
        {{"quiz", "{x}"}, nullptr},
        {{"quiz", "\xe4"}, nullptr}, // a letter of a code page, not of ASCII
        {{"quiz", "a\x7f"}, nullptr},
        {{"quiz", "a\x01"}, nullptr},
    };
    for (const Case& c : cases) {
        Entries e(c.argv);
        ArgumentText line;
        bool accepted = buildArgumentLine(e.argc(), e.argv.data(), line, WordRule::PlainOnly);
        // A null line in the table stands for a refusal; a single word that is not plain refuses
        // the call, even after a plain one such as ok.
        EXPECT_EQ(accepted, c.line != nullptr) << c.argv.back();
        if (accepted && c.line) {
            EXPECT_STREQ(line.c_str(), c.line) << c.argv.back();
        }
        // The same words for any other program: every one goes out, quoted where needed.
        EXPECT_TRUE(buildArgumentLine(e.argc(), e.argv.data(), line, WordRule::QuoteWhereNeeded)) << c.argv.back();
    }
}

TEST(ArgumentLine, RefusesWhatWouldNotFitIn260Bytes) {
    // A word and its blank need length + 1 bytes; 259 is the most the buffer holds.
    Entries fits({"quiz", std::string(258, 'w')});
    ArgumentText line;
    ASSERT_TRUE(buildArgumentLine(fits.argc(), fits.argv.data(), line));
    EXPECT_EQ(line.length(), 259u);

    Entries tooLong({"quiz", std::string(259, 'w')});
    EXPECT_FALSE(buildArgumentLine(tooLong.argc(), tooLong.argv.data(), line));

    // Quoting counts: 32 "%" written as 8 bytes each, two quotes and a blank = 259 fits,
    // one more "%" does not.
    Entries percents({"quiz", std::string(32, '%')});
    ASSERT_TRUE(buildArgumentLine(percents.argc(), percents.argv.data(), line));
    EXPECT_EQ(line.length(), 32u * 8 + 3);
    Entries morePercents({"quiz", std::string(33, '%')});
    EXPECT_FALSE(buildArgumentLine(morePercents.argc(), morePercents.argv.data(), line));

    // Many short words add up the same way.
    std::vector<std::string> many{"quiz"};
    // 130 words of two bytes each, blank included, make 260, one more than fits.
    for (int i = 0; i < 130; ++i) many.push_back("a");
    Entries manyWords(many);
    EXPECT_FALSE(buildArgumentLine(manyWords.argc(), manyWords.argv.data(), line));
}

// The cut is made at the first dot of the whole text, not of the last path part: tools.v2\quiz
// gives tools, and .\quiz gives an empty name, which is still a success. takeBaseName moves the
// caller's pointer to the dot, or to the NUL if there is none.
TEST(BaseName, StopsAtTheFirstDotAnywhereAndMovesTheEntryThere) {
    struct Case {
        const char* entry;
        const char* base;
        const char* rest;
    } cases[] = {
        {"quiz.bat", "quiz", ".bat"},
        {"quiz", "quiz", ""},
        {"quiz.x.y", "quiz", ".x.y"},
        {".\\quiz", "", ".\\quiz"},
        {"", "", ""},
        {"tools.v2\\quiz", "tools", ".v2\\quiz"},
        {"C:\\my progs\\quiz.exe", "C:\\my progs\\quiz", ".exe"},
    };
    for (const Case& c : cases) {
        std::string text = c.entry;
        char* entry = &text[0];
        PathText base;
        ASSERT_TRUE(takeBaseName(entry, base)) << c.entry;
        EXPECT_STREQ(base.c_str(), c.base) << c.entry;
        EXPECT_STREQ(entry, c.rest) << c.entry;
        // Only the pointer moves; no NUL is written over the dot.
        EXPECT_EQ(text, c.entry) << "the text itself is not changed";
    }
}

TEST(BaseName, RefusesANameOf260BytesOrMoreButStillMovesTheEntry) {
    std::string fits(259, 'n');
    char* entry = &fits[0];
    PathText base;
    ASSERT_TRUE(takeBaseName(entry, base));
    EXPECT_EQ(base.length(), 259u);

    std::string tooLong = std::string(260, 'n') + ".bat";
    entry = &tooLong[0];
    // 260 characters leave no room for the NUL. The entry moves on to the dot all the same, so a
    // caller may not take a moved pointer as a sign of success.
    EXPECT_FALSE(takeBaseName(entry, base));
    EXPECT_STREQ(entry, ".bat");
}

TEST(Candidate, FormsNameDotExtensionAndRefusesWhatWouldNotFit) {
    PathText candidate;
    ASSERT_TRUE(formCandidate("quiz", "EXE", candidate));
    EXPECT_STREQ(candidate.c_str(), "quiz.EXE");
    ASSERT_TRUE(formCandidate("", "BAT", candidate));
    EXPECT_STREQ(candidate.c_str(), ".BAT");
    // 255 + 4 for .EXE = 259 fits, 256 + 4 = 260 does not.
    EXPECT_TRUE(formCandidate(std::string(255, 'n').c_str(), "EXE", candidate));
    EXPECT_FALSE(formCandidate(std::string(256, 'n').c_str(), "EXE", candidate));
    EXPECT_STREQ(kProgramExtensions[0], "EXE");
    EXPECT_STREQ(kProgramExtensions[1], "COM");
    EXPECT_STREQ(kProgramExtensions[2], "BAT");
    EXPECT_STREQ(kProgramExtensions[3], "CMD");
}

TEST(Paths, ProgramAndInterpreterAreQuotedWhenTheyHoldAnythingButPlainCharacters) {
    struct Case {
        const char* path;
        bool interpreter;
        bool accepted;
        const char* form;
    } cases[] = {
        {"quiz.EXE", false, true, "quiz.EXE"},
        {"C:\\mail\\quiz.EXE", false, true, "C:\\mail\\quiz.EXE"},
        {"my progs\\quiz.EXE", false, true, "\"my progs\\quiz.EXE\""},
        {"a&b.BAT", false, true, "\"a&b.BAT\""},
        {"(x).BAT", false, true, "\"(x).BAT\""},
        {"it's.CMD", false, true, "\"it's.CMD\""},
        {"a\"b.EXE", false, false, ""},
        {"50%.EXE", false, false, ""},
        {"C:\\windows\\system32\\cmd.exe", true, true, "C:\\windows\\system32\\cmd.exe"},
        {"C:\\my shell\\cmd.exe", true, true, "\"C:\\my shell\\cmd.exe\""},
        {"C:\\50%\\cmd.exe", true, true, "\"C:\\50%\\cmd.exe\""},
        {"C:\\a\"b\\cmd.exe", true, false, ""},
        {"", true, false, ""},
    };
    for (const Case& c : cases) {
        PathText path;
        ASSERT_TRUE(path.assign(c.path));
        bool accepted = c.interpreter ? quoteInterpreterPath(path) : quoteProgramPath(path);
        EXPECT_EQ(accepted, c.accepted) << c.path;
        if (c.accepted) {
            EXPECT_STREQ(path.c_str(), c.form) << c.path;
        }
    }
}

TEST(Paths, QuotesMustFitIn260Bytes) {
    std::string justFits = std::string(255, 'p') + " x"; // 257 characters + 2 quotes = 259
    std::string tooLong = std::string(256, 'p') + " x";  // 258 + 2 = 260: no room for the NUL
    PathText path;
    ASSERT_TRUE(path.assign(justFits.c_str()));
    EXPECT_TRUE(quoteProgramPath(path));
    EXPECT_EQ(path.length(), 259u);
    ASSERT_TRUE(path.assign(tooLong.c_str()));
    EXPECT_FALSE(quoteProgramPath(path));
    // Assigned again, so the second check does not depend on what the refusal left in path.
    ASSERT_TRUE(path.assign(tooLong.c_str()));
    EXPECT_FALSE(quoteInterpreterPath(path));
}

// /V:OFF turns delayed expansion off, so an exclamation mark stays as it is; /E:ON turns on the
// command extensions that the %cd:~,% form needs; /C runs the command and ends. cmd.exe may strip
// the first and last quote of what follows /C, so a command starting with a quote gets an outer
// pair to lose. The blank after the program is there even without arguments.
TEST(CommandLine, InterpreterSwitchesProgramAndArgumentsExactly) {
    struct Case {
        const char* interpreter;
        const char* program;
        const char* arguments;
        const char* line;
    } cases[] = {
        {"C:\\windows\\system32\\cmd.exe", "quiz.EXE", "", "C:\\windows\\system32\\cmd.exe /V:OFF /E:ON /C quiz.EXE "},
        {"C:\\windows\\system32\\cmd.exe", "quiz.EXE", "a b c ",
         "C:\\windows\\system32\\cmd.exe /V:OFF /E:ON /C quiz.EXE a b c "},
        // A command that begins with a quote gets one more pair around it.
        {"cmd.exe", "\"my progs\\quiz.EXE\"", "", "cmd.exe /V:OFF /E:ON /C \"\"my progs\\quiz.EXE\" \""},
        {"\"C:\\my shell\\cmd.exe\"", "\"my progs\\quiz.BAT\"", "\"a&b\" ",
         "\"C:\\my shell\\cmd.exe\" /V:OFF /E:ON /C \"\"my progs\\quiz.BAT\" \"a&b\" \""},
        {"\"C:\\my shell\\cmd.exe\"", "quiz.EXE", "\"x\" ",
         "\"C:\\my shell\\cmd.exe\" /V:OFF /E:ON /C quiz.EXE \"x\" "},
    };
    for (const Case& c : cases) {
        CommandText line;
        ASSERT_TRUE(buildCommandLine(c.interpreter, c.program, c.arguments, line)) << c.line;
        EXPECT_STREQ(line.c_str(), c.line);
    }
}

TEST(CommandLine, RefusesWhatWouldNotFitIn520Bytes) {
    // interpreter + " /V:OFF /E:ON /C " (17) + "q.EXE" (5) + " " + arguments
    std::string interpreter(259, 'i');
    std::size_t fixed = interpreter.size() + 17 + 5 + 1;
    // fixed is 259 + 17 + 5 + 1 = 282, so 237 characters of arguments bring the line to 519, the
    // most that 520 bytes hold with a NUL.
    std::string arguments(519 - fixed, 'a');
    CommandText line;
    ASSERT_TRUE(buildCommandLine(interpreter.c_str(), "q.EXE", arguments.c_str(), line));
    EXPECT_EQ(line.length(), 519u);
    arguments.push_back('a');
    EXPECT_FALSE(buildCommandLine(interpreter.c_str(), "q.EXE", arguments.c_str(), line));
}

// The comparison has to be unsigned: as signed numbers 0x80000000 and 0xFFFFFFFF would be
// negative, and so below 255. 255 itself already gives -1, so a program that returns it looks the
// same as one with a larger code.
TEST(Result, ExitCodesBelow255AreReturnedEverythingElseIsMinusOne) {
    struct Case {
        std::uint32_t code;
        std::int32_t result;
    } cases[] = {{0, 0},    {1, 1},           {254, 254},        {255, -1},
                 {256, -1}, {0x7FFFFFFF, -1}, {0x80000000u, -1}, {0xFFFFFFFFu, -1}};
    for (const Case& c : cases) EXPECT_EQ(resultFromExitCode(c.code), c.result) << c.code;
}

// Nothing is stored for n = 0, so a buffer without output keeps its old content, nor when the
// output fills the buffer: with outsize 10, n = 9 puts the NUL at index 9, while n = 10 has no
// byte left for it.
TEST(Output, ANulFollowsOnlyOutputShorterThanTheBuffer) {
    struct Case {
        std::uint32_t outsize, n;
        int nulAt; // -1: nothing stored
    } cases[] = {{10, 0, -1}, {10, 1, 1}, {10, 3, 3}, {10, 9, 9}, {10, 10, -1}, {0, 0, -1}, {1, 1, -1}};
    for (const Case& c : cases) {
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        terminateOutput(buffer, c.outsize, c.n);
        // All 16 bytes are compared, so a NUL at a wrong place shows, past outsize too.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], i == c.nulAt ? 0 : 'x') << c.outsize << "/" << c.n;
    }
}

} // namespace
} // namespace generic
