// generic.dll under Wine: the real cmd.exe runs real batch files and our probe program.
#include <cstring>
#include <string>
#include <vector>

#include "tests/win32/generic/probe_pattern.h"
#include "tests/win32/generic/runner_fixture.h"

namespace runnertest {
namespace {

// The probe's report: its raw command line, then one line per argv word.
std::string probeReport(const std::string& commandLine, const std::vector<std::string>& words) {
    // Words are numbered from 1. For example, "quiz.EXE a " with the word "a" gives "CMD=quiz.EXE
    // a \r\nARG1=a\r\n"; the blank at the end of the command line is kept and compared.
    std::string r = "CMD=" + commandLine + "\r\n";
    for (std::size_t i = 0; i < words.size(); ++i) r += "ARG" + std::to_string(i + 1) + "=" + words[i] + "\r\n";
    return r;
}

// Without a line end, find gives npos and substr returns the whole text, so empty output stays
// empty.
std::string firstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// Files in the current folder whose names match the pattern.
int filesLike(const char* pattern) {
    // FindFirstFileA already delivers the first match, so the loop counts before it asks for the
    // next. With no match the handle is invalid and the count stays 0.
    int n = 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do ++n;
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return n;
}

using Library = RunnerTest;

TEST_F(Library, VersionResourceAndTheOneExport) {
    std::string dll = binDir_ + "\\generic.dll";
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(dll.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(dll.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half holds two 16-bit numbers, the major one in the high word: 0x00010005 is 1.5, and
    // with the zero low half the version is 1.5.0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010005u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010005u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    struct Value {
        const char* name;
        const char* text;
    } values[] = {{"FileDescription", "generic"}, {"InternalName", "generic"}, {"OriginalFilename", "generic.dll"}};
    for (const Value& v : values) {
        char* text = nullptr;
        // The strings are looked up under language 0000 and code page 04B0, which is 1200 in
        // decimal, Unicode. A resource built with another pair would not be found here.
        std::string key = std::string("\\StringFileInfo\\000004B0\\") + v.name;
        ASSERT_TRUE(VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void**>(&text), &length)) << v.name;
        EXPECT_STREQ(text, v.text);
    }

    // The export table names svc_main alone, undecorated.
    auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(dll.c_str()));
    // GetModuleHandleA finds only a module already loaded in this process, so the library must be
    // loaded before this point. In the mapped image the addresses in the headers are offsets from
    // this base and can simply be added to it.
    ASSERT_NE(base, nullptr);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    ASSERT_EQ(exports->NumberOfNames, 1u);
    auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + names[0]), "svc_main");
}

using Lookup = RunnerTest;

// The present sets show the order EXE, COM, BAT, CMD: each case drops the winner of a fuller one.
// The call always says quiz.bat, so the EXE that wins in the first case shows that the written
// extension is ignored.
TEST_F(Lookup, FirstExistingExtensionRunsWhateverTheCallerWrote) {
    struct Case {
        std::vector<std::string> present;
        const char* firstLine; // what the program that ran prints first; "" when none may run
    } cases[] = {
        {{"EXE", "COM", "BAT", "CMD"}, "CMD=quiz.EXE "},
        {{"EXE", "BAT"}, "CMD=quiz.EXE "},
        {{"COM", "BAT", "CMD"}, "CMD=quiz.COM "},
        {{"BAT", "CMD"}, "from BAT"},
        {{"CMD"}, "from CMD"},
        {{}, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case has a folder of its own, made the current one, so that files of earlier cases
        // cannot be picked up.
        std::string folder = "case" + std::to_string(++n);
        makeFolder(folder);
        ASSERT_TRUE(SetCurrentDirectoryA(path(folder).c_str()));
        for (const std::string& ext : c.present) {
            if (ext == "EXE" || ext == "COM")
                copyProbe(folder + "\\quiz." + ext);
            else
                writeFile(folder + "\\quiz." + ext, "@echo from " + ext + "\r\n");
        }
        std::string out;
        std::int32_t result = runText({"quiz.bat"}, out);
        if (*c.firstLine) {
            EXPECT_EQ(result, 0) << folder;
            EXPECT_EQ(firstLine(out), c.firstLine) << folder;
        } else {
            EXPECT_EQ(result, -1) << folder;
            EXPECT_EQ(out, "");
        }
    }
}

// The name is cut at its first dot, even one in a folder name: "tools.v2\quiz" becomes "tools",
// and tools.BAT runs. The call also moves argv[0] to the place of the cut, 5 characters on, where
// ".v2\quiz" can still be read.
TEST_F(Lookup, ADotInAFolderNameEndsTheBaseName) {
    makeFolder("tools.v2");
    writeFile("tools.v2\\quiz.BAT", "@echo wrong\r\n");
    writeFile("tools.BAT", "@echo right\r\n");
    Argv a({"tools.v2\\quiz"});
    char* start = a.argv()[0];
    char out[64] = {};
    ASSERT_EQ(run(a, out, sizeof out), 0);
    EXPECT_STREQ(out, "right\r\n");
    EXPECT_EQ(a.argv()[0], start + 5);
    EXPECT_STREQ(a.argv()[0], ".v2\\quiz");
}

// Here the cut falls at offset 0, so the base name is empty, the lookup finds the file named just
// ".BAT", and argv[0] does not move.
TEST_F(Lookup, ANameBeginningWithADotLooksForTheBareExtensions) {
    writeFile("quiz.BAT", "@echo wrong\r\n");
    writeFile(".BAT", "@echo dot\r\n");
    Argv a({".\\quiz"});
    char* start = a.argv()[0];
    char out[64] = {};
    ASSERT_EQ(run(a, out, sizeof out), 0);
    EXPECT_STREQ(out, "dot\r\n");
    EXPECT_EQ(a.argv()[0], start);
}

using Paths = RunnerTest;

TEST_F(Paths, ProgramAndInterpreterInFoldersWithBlanks) {
    makeFolder("my progs");
    writeFile("my progs\\quiz.BAT", "@echo [%1] [%2] [%3]\r\n");
    makeFolder("my shell");
    copyInterpreter("my shell\\cmd.exe");
    setInterpreter(path("my shell\\cmd.exe"));
    std::string out;
    // The batch file prints its first three parameters in brackets, which shows how the entries
    // were divided. The entry "x y" below arrives as two parameters, because entries are split at
    // blanks and plain words are passed without quotes.
    EXPECT_EQ(runText({"my progs\\quiz", "a-b", "c"}, out), 0);
    EXPECT_EQ(out, "[a-b] [c] []\r\n");
    EXPECT_EQ(runText({path("my progs\\quiz"), "x y"}, out), 0);
    EXPECT_EQ(out, "[x] [y] []\r\n");
}

using CommandLine = RunnerTest;

// The interpreter is our probe, so the output is exactly the command line svc_main built.
TEST_F(CommandLine, InterpreterReceivesExactlyThis) {
    copyProbe("quiz.EXE");
    makeFolder("my progs");
    copyProbe("my progs\\quiz.EXE");
    makeFolder("bat");
    writeFile("bat\\quiz.BAT", "@echo not run\r\n");
    makeFolder("shell");
    copyProbe("shell\\probe.exe");
    makeFolder("fake shell");
    copyProbe("fake shell\\probe.exe");
    const std::string plain = path("shell\\probe.exe");
    // This form carries the quotes that the built command line must have around a path with a
    // blank. They are taken off again before the path is set as the interpreter.
    const std::string blank = "\"" + path("fake shell\\probe.exe") + "\"";
    struct Case {
        std::string interpreter;
        std::vector<std::string> argv;
        std::string tail; // after the interpreter
    } cases[] = {
        {plain, {"quiz"}, " /V:OFF /E:ON /C quiz.EXE "},
        {plain, {"quiz.bat", "a", "b c"}, " /V:OFF /E:ON /C quiz.EXE a b c "},
        {blank, {"quiz", "-x", "C:\\in\\file.txt"}, " /V:OFF /E:ON /C quiz.EXE -x C:\\in\\file.txt "},
        {blank, {"my progs\\quiz"}, " /V:OFF /E:ON /C \"\"my progs\\quiz.EXE\" \""},
        {plain,
         {"my progs\\quiz", "x&y", "%PATH%"},
         " /V:OFF /E:ON /C \"\"my progs\\quiz.EXE\" \"x&y\" \"%%cd:~,%PATH%%cd:~,%\" \""},
        {plain,
         {"quiz", "say\"hi\"", "tr\\", "x&\\", "!x!", "^"},
         " /V:OFF /E:ON /C quiz.EXE \"say\"\"hi\"\"\" tr\\ \"x&\\\\\" \"!x!\" \"^\" "},
        {plain, {"bat\\quiz", "-x", "C:\\in\\file.txt"}, " /V:OFF /E:ON /C bat\\quiz.BAT -x C:\\in\\file.txt "},
    };
    for (const Case& c : cases) {
        setInterpreter(c.interpreter[0] == '"' ? c.interpreter.substr(1, c.interpreter.size() - 2) : c.interpreter);
        std::string out;
        EXPECT_EQ(runText(c.argv, out), 0);
        // The probe also prints its argv words, so only its first line, the raw command line, is
        // compared.
        EXPECT_EQ(firstLine(out), "CMD=" + c.interpreter + c.tail);
    }
}

using ExitCode = RunnerTest;

// 254 is the highest code handed back. 256 is in the table because keeping only its low byte would
// turn it into 0, a success, and 4294967295 because it is the largest 32-bit code.
TEST_F(ExitCode, BelowTwoHundredFiftyFiveReturnedElseMinusOne) {
    struct Case {
        std::vector<std::string> argv;
        std::int32_t result;
    } cases[] = {
        {{"zero"}, 0},
        {{"low"}, 254},
        {{"high"}, -1},
        {{"code", "--exit", "1"}, 1},
        {{"code", "--exit", "254"}, 254},
        {{"code", "--exit", "255"}, -1},
        {{"code", "--exit", "256"}, -1},
        {{"code", "--exit", "4294967295"}, -1},
    };
    writeFile("zero.BAT", "@exit /b 0\r\n");
    writeFile("low.BAT", "@exit /b 254\r\n");
    writeFile("high.BAT", "@exit /b 255\r\n");
    copyProbe("code.EXE");
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(runText(c.argv, out), c.result) << c.argv[0] << " " << (c.argv.size() > 2 ? c.argv[2] : "");
    }
}

using Failure = RunnerTest;

TEST_F(Failure, RefusedOrUnstartableCallsReturnMinusOneAndLeaveNothing) {
    copyProbe("quiz.EXE");
    copyProbe("probe.EXE");
    // The lengths sit close to the limits: 260 characters are one more than 259. In the case over
    // 519, the interpreter has 253 characters and the argument 250, each within its own limit, but
    // with the switches, quiz.EXE and the blanks the line comes to 530.
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string interpreter; // "" unsets COMSPEC
        std::string tempFolder;  // TMP/TEMP; "" keeps the private one
    } cases[] = {
        {"no candidate", {"nothere"}, "C:\\windows\\system32\\cmd.exe", ""},
        {"interpreter missing", {"quiz"}, "C:\\nowhere\\cmd.exe", ""},
        {"COMSPEC unset", {"quiz"}, "", ""},
        {"temporary folder missing", {"quiz"}, "C:\\windows\\system32\\cmd.exe", "C:\\no such folder\\"},
        {"CR in an argument", {"quiz", "a\rprobe --touch pwned"}, "C:\\windows\\system32\\cmd.exe", ""},
        {"LF in an argument", {"quiz", "a\nprobe --touch pwned"}, "C:\\windows\\system32\\cmd.exe", ""},
        {"argument line over 259", {"quiz", std::string(260, 'a')}, "C:\\windows\\system32\\cmd.exe", ""},
        {"base name over 259", {std::string(260, 'q')}, "C:\\windows\\system32\\cmd.exe", ""},
        {"COMSPEC over 259", {"quiz"}, "C:\\" + std::string(260, 's') + "\\cmd.exe", ""},
        {"command line over 519", {"quiz", std::string(250, 'a')}, "C:\\" + std::string(250, 's'), ""},
        {"% in the program path", {"50%"}, "C:\\windows\\system32\\cmd.exe", ""},
    };
    copyProbe("50%.EXE"); // it exists, but its name would be expanded by cmd.exe
    for (const Case& c : cases) {
        // The usual cmd.exe path in the table only marks a case that needs a working interpreter;
        // the fixture's own one is put in its place. Any other text is used as it stands.
        setInterpreter(c.interpreter == "C:\\windows\\system32\\cmd.exe" ? systemInterpreter_ : c.interpreter);
        if (!c.tempFolder.empty()) {
            SetEnvironmentVariableA("TMP", c.tempFolder.c_str());
            SetEnvironmentVariableA("TEMP", c.tempFolder.c_str());
        }
        Argv a(c.argv);
        char out[16];
        // The buffer is filled with x so that a single byte written by a refused call, even a NUL,
        // would show in the comparison below.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(run(a, out, sizeof out), -1) << c.what;
        EXPECT_EQ(std::string(out, sizeof out), std::string(16, 'x')) << c.what;
        // The CR and LF cases carry a second command that would create this file if the line break
        // reached cmd.exe.
        EXPECT_FALSE(exists("pwned")) << c.what;
        // The private folder is put back after every case, because the cases with an empty
        // tempFolder rely on it.
        SetEnvironmentVariableA("TMP", temp_.c_str());
        SetEnvironmentVariableA("TEMP", temp_.c_str());
    }
}

// The lookup accepts the file by its name alone, so the failure appears only when cmd.exe tries to
// start it. Just a result other than 0 is required, not a particular code.
TEST_F(Failure, AFileThatIsNoProgramEndsWithTheInterpretersErrorCode) {
    writeFile("junk.EXE", "this is not a program\r\n");
    std::string out;
    EXPECT_NE(runText({"junk"}, out), 0);
}

using Output = RunnerTest;

TEST_F(Output, ExactBytesWithLineEndsKeptAndANulAfterThem) {
    writeFile("lines.BAT", "@echo one\r\n@echo two\r\n");
    Argv lines({"lines"});
    char out[32];
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(run(lines, out, sizeof out), 0);
    // Two lines of five bytes each and the NUL make 11. The length is given explicitly because a
    // plain C string comparison would stop at the NUL and not check it. The other 21 bytes must
    // still be x.
    EXPECT_EQ(std::string(out, 11), std::string("one\r\ntwo\r\n\0", 11));
    EXPECT_EQ(std::string(out + 11, sizeof out - 11), std::string(sizeof out - 11, 'x'));

    copyProbe("bytes.EXE");
    Argv bytes({"bytes", "--bytes", "1000"});
    std::vector<char> big(4096, 'x');
    ASSERT_EQ(run(bytes, big.data(), static_cast<std::uint32_t>(big.size())), 0);
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(static_cast<unsigned char>(big[i]), probe::patternByte(i)) << "byte " << i;
    // The 1000 bytes fill indexes 0 to 999, so the NUL belongs at 1000, and nothing may be written
    // after it.
    EXPECT_EQ(big[1000], 0);
    EXPECT_EQ(big[1001], 'x');
}

// With no output not even a NUL is written, so a caller cannot take the buffer for an empty string
// unless it cleared it beforehand. The exit code still comes through.
TEST_F(Output, NothingPrintedLeavesTheBufferAsItWas) {
    copyProbe("quiet.EXE");
    Argv a({"quiet", "--exit", "3"});
    char out[32];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(run(a, out, sizeof out), 3);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'x'));
}

// With a size of 100, exactly 100 bytes of output leave no room for a NUL, and 5000 are cut to the
// first 100; both calls still return the program's code. The vector has one byte more than the
// call is told of, and that byte must stay x.
TEST_F(Output, OutputOfOutsizeOrMoreFillsTheBufferWithoutANul) {
    copyProbe("bytes.EXE");
    for (const char* count : {"100", "5000"}) {
        Argv a({"bytes", "--bytes", count});
        std::vector<char> out(101, 'x');
        ASSERT_EQ(run(a, out.data(), 100), 0) << count;
        for (std::size_t i = 0; i < 100; ++i)
            ASSERT_EQ(static_cast<unsigned char>(out[i]), probe::patternByte(i)) << count << " byte " << i;
        EXPECT_EQ(out[100], 'x') << count;
    }
}

// A null buffer discards the output whether the size given is 100 or 0, and the exit code is
// returned as usual.
TEST_F(Output, NullOutbufStillRunsAndCleansUp) {
    copyProbe("bytes.EXE");
    writeFile("seven.BAT", "@echo something\r\n@exit /b 7\r\n");
    Argv bytes({"bytes", "--bytes", "5000"});
    EXPECT_EQ(run(bytes, nullptr, 100), 0);
    Argv seven({"seven"});
    EXPECT_EQ(run(seven, nullptr, 0), 7);
}

using Hostile = RunnerTest;

// Entries that would run, redirect, pipe or expand something if cmd.exe saw them bare, or that
// try to start a second program. Each entry is one call, with the words the program must get.
struct HostileCase {
    // One entry may hold several words: "%x 50%" is split at the blank into %x and 50%, each
    // quoted separately.
    std::string entry;
    std::vector<std::string> words;
    std::string passed; // the argument line as cmd.exe hands it on, %%cd:~,% pieces expanded away
    bool plain = false; // every word is one a batch file may be given
};
const HostileCase kHostile[] = {
    {"&", {"&"}, "\"&\" "},
    {"a&b", {"a&b"}, "\"a&b\" "},
    {"x|y", {"x|y"}, "\"x|y\" "},
    {"<in", {"<in"}, "\"<in\" "},
    {">out", {">out"}, "\">out\" "},
    {"^", {"^"}, "\"^\" "},
    {"^&x", {"^&x"}, "\"^&x\" "},
    {"(x)", {"(x)"}, "\"(x)\" "},
    {"!x!", {"!x!"}, "\"!x!\" "},
    {"!PATH!", {"!PATH!"}, "\"!PATH!\" "},
    {"%PATH%", {"%PATH%"}, "\"%PATH%\" "},
    {"%x 50%", {"%x", "50%"}, "\"%x\" \"50%\" "},
    {"say\"hi\"", {"say\"hi\""}, "\"say\"\"hi\"\"\" "},
    {"\"", {"\""}, "\"\"\"\" "},
    {"\"\"", {"\"\""}, "\"\"\"\"\"\" "},
    {"trail\\", {"trail\\"}, "trail\\ ", true},
    {"x&\\", {"x&\\"}, "\"x&\\\\\" "},
    {"a\\\"b", {"a\\\"b"}, "\"a\\\\\"\"b\" "},
    {"\"&probe --touch pwned1&\"", {"\"&probe", "--touch", "pwned1&\""}, "\"\"\"&probe\" --touch \"pwned1&\"\"\" "},
    {"a & probe --touch pwned2", {"a", "&", "probe", "--touch", "pwned2"}, "a \"&\" probe --touch pwned2 "},
    {"x | probe --touch pwned3", {"x", "|", "probe", "--touch", "pwned3"}, "x \"|\" probe --touch pwned3 "},
    {">pwned4", {">pwned4"}, "\">pwned4\" "},
    {"%COMSPEC% /C probe --touch pwned5",
     {"%COMSPEC%", "/C", "probe", "--touch", "pwned5"},
     "\"%COMSPEC%\" /C probe --touch pwned5 "},
};

// Files that an injected command or redirection above would create.
const char* const kMarkers[] = {"pwned1", "pwned2", "pwned3", "pwned4", "pwned5", "out", "in"};

TEST_F(Hostile, AProgramReceivesEachWordLiterally) {
    // The program under test is quiz.EXE. The probe.EXE beside it is there so that an injected
    // "probe --touch" would find a program to start and leave its marker file.
    copyProbe("quiz.EXE");
    copyProbe("probe.EXE");
    for (const HostileCase& c : kHostile) {
        std::string out;
        EXPECT_EQ(runText({"quiz", c.entry}, out), 0) << c.entry;
        // Both views must match: the raw command line and the words parsed from it. Of each
        // %%cd:~,% piece cmd.exe leaves one % and expands the rest to nothing, so %PATH% arrives
        // as that text and not as its value.
        EXPECT_EQ(out, probeReport("quiz.EXE " + c.passed, c.words)) << c.entry;
        for (const char* marker : kMarkers) EXPECT_FALSE(exists(marker)) << c.entry << ": a second command ran";
    }
}

// A batch file parses each argument again where it uses it, and Wine's cmd.exe even expands
// %-references inside one a second time, so a batch file is given plain words only
// (letters, digits and #$*+-./:?@\_); any other word refuses the call before anything is made.
TEST_F(Hostile, ABatchFileGetsPlainWordsOnlyAndNothingElseRuns) {
    // The batch file creates batchran before it uses any parameter, so the marker shows that it
    // was started even if a later line fails. The same text is used as BAT and as CMD to cover
    // both kinds.
    const std::string body = "@echo off\r\n"
                             "probe --touch batchran\r\n"
                             "echo [%1] [%2] [%3] [%4] [%5] [%6] [%7] [%8] [%9]\r\n";
    writeFile("show.BAT", body);
    writeFile("list.CMD", body);
    copyProbe("probe.EXE");
    std::string out;
    // The accepted call comes first and proves that the batch file works, so a missing marker
    // later means a refusal. Its three entries give four words, and the other five parameters are
    // empty.
    ASSERT_EQ(runText({"show", "a-b C:\\in\\x.txt", "#$*+./:?@\\_", "/Q"}, out), 0);
    EXPECT_EQ(out, "[a-b] [C:\\in\\x.txt] [#$*+./:?@\\_] [/Q] [] [] [] [] []\r\n");
    // The accepted call has left this marker, which must go before the loop below takes its
    // absence as proof that nothing ran.
    DeleteFileA(path("batchran").c_str());

    // The words that make Wine's cmd.exe run a second command in a batch file that echoes
    // %1 and %2, then every hostile entry of the table.
    std::vector<std::vector<std::string>> calls = {{"%2", "&echo>INJ"}, {"ok", "%2", "&probe --touch pwned6"}};
    // Entries marked plain are left out because a batch file may receive them, and the loop
    // expects every call to be refused.
    for (const HostileCase& c : kHostile)
        if (!c.plain) calls.push_back({c.entry});
    for (const char* program : {"show", "list"}) {
        for (const std::vector<std::string>& words : calls) {
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), words.begin(), words.end());
            Argv a(argv);
            char buffer[16];
            std::memset(buffer, 'x', sizeof buffer);
            EXPECT_EQ(run(a, buffer, sizeof buffer), -1) << program << " " << words.back();
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, 'x')) << words.back();
            EXPECT_FALSE(exists("batchran")) << program << " " << words.back() << ": the batch file ran";
            for (const char* marker : kMarkers)
                EXPECT_FALSE(exists(marker)) << words.back() << ": a second command ran";
            // An injected command's file takes what follows %2 in the batch file too ("INJ]").
            EXPECT_EQ(filesLike("INJ*") + filesLike("pwned6*"), 0) << program << " " << words.back();
        }
    }
}

} // namespace
} // namespace runnertest
