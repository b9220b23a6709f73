// The runner's own steps, natively: the system side is the native platform layer, which runs
// the command line with /bin/sh, so COMSPEC names a small shell script standing in for the
// interpreter. It records its arguments, prints them, and exits with $FAKE_EXIT.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "generic/program_runner.h"

namespace {

// Checks what generic::runProgram makes of a program name and its arguments by letting it start a
// script and reading back what the script received. SetUp builds a private folder, makes it the
// current directory and points TMPDIR and COMSPEC into it, so lookup, capture files and
// interpreter all stay inside. Each test wraps its words in an Argv, calls runProgram and compares
// result, output buffer and argv. The marker file tells whether the script ran at all, and
// TearDown fails a test that leaves a capture file behind.
class NativeRunner : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array, and root_
        // can be set only afterwards.
        char pattern[] = "/tmp/kiv-generic-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_NE(getcwd(previousDir_, sizeof previousDir_), nullptr);
        ASSERT_EQ(chdir(root_.c_str()), 0);
        temp_ = root_ + "/tmp";
        ASSERT_EQ(mkdir(temp_.c_str(), 0700), 0);
        setenv("TMPDIR", temp_.c_str(), 1);
        interpreter_ = root_ + "/fake-shell";
        // A bar follows each argument, so word boundaries show in the output. The marker line goes
        // to a file and stays out of the captured text.
        writeFile(interpreter_, "#!/bin/sh\n"
                                "echo ran >> \"" +
                                    root_ +
                                    "/interpreter-ran\"\n"
                                    "printf '%s|' \"$@\"\n"
                                    "exit ${FAKE_EXIT:-0}\n");
        chmod(interpreter_.c_str(), 0700);
        setenv("COMSPEC", interpreter_.c_str(), 1);
        unsetenv("FAKE_EXIT");
        // An empty file will do: it only has to be found by name, since the script prints that
        // name and never starts it.
        writeFile(root_ + "/quiz.EXE", "");
    }
    void TearDown() override {
        // Counted before the folder is deleted, which would remove the evidence.
        EXPECT_EQ(captureFilesLeft(), 0) << "a KIV file was left in " << temp_;
        ASSERT_EQ(chdir(previousDir_), 0);
        std::string command = "rm -rf '" + root_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        unsetenv("FAKE_EXIT");
    }

    static void writeFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Returns 0 as well when the folder cannot be opened.
    int captureFilesLeft() const {
        int n = 0;
        if (DIR* d = opendir(temp_.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strncmp(e->d_name, "KIV", 3) == 0) ++n;
            closedir(d);
        }
        return n;
    }
    bool interpreterRan() const { return access((root_ + "/interpreter-ran").c_str(), F_OK) == 0; }

    std::string root_, temp_, interpreter_;
    char previousDir_[4096];
};

// The pointers refer to the strings in texts, so they are collected once texts is complete, and a
// copied Argv would still point into its source. The closing null matches the argv of main.
struct Argv {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    explicit Argv(std::vector<std::string> t) : texts(std::move(t)) {
        for (std::string& s : texts) pointers.push_back(&s[0]);
        pointers.push_back(nullptr);
    }
    std::int32_t argc() const { return static_cast<std::int32_t>(texts.size()); }
    char** argv() { return pointers.data(); }
};

TEST_F(NativeRunner, PassesTheCommandLineCopiesTheOutputAndAdvancesTheName) {
    Argv a({"quiz.bat", "a", "b c"});
    char out[256];
    // The fill shows that the terminating NUL comes from the runner and not from a cleared buffer.
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(generic::runProgram(a.argc(), a.argv(), out, sizeof out), 0);
    EXPECT_STREQ(out, "/V:OFF|/E:ON|/C|quiz.EXE|a|b|c|");
    // The runner moves argv[0] forward past the base name: "quiz.bat" loses four characters,
    // although quiz.EXE is what runs.
    EXPECT_STREQ(a.argv()[0], ".bat");
}

TEST_F(NativeRunner, ABatchFileRunsWithPlainWordsAnExeWithQuotedOnes) {
    writeFile(root_ + "/show.BAT", "");
    Argv batch({"show", "-x", "C:/in.txt"}); // (the stand-in shell would eat a backslash)
    char out[256] = {};
    ASSERT_EQ(generic::runProgram(batch.argc(), batch.argv(), out, sizeof out), 0);
    EXPECT_STREQ(out, "/V:OFF|/E:ON|/C|show.BAT|-x|C:/in.txt|");
    // Unquoted, the ampersand would end the command in /bin/sh, so a whole a&b shows that the word
    // was quoted.
    Argv exe({"quiz", "a&b"});
    ASSERT_EQ(generic::runProgram(exe.argc(), exe.argv(), out, sizeof out), 0);
    EXPECT_STREQ(out, "/V:OFF|/E:ON|/C|quiz.EXE|a&b|");
}

TEST_F(NativeRunner, ExitCodeRuleAndOutputStillCopiedForMinusOne) {
    struct Case {
        const char* code;
        // 254 is the last code passed through; 255 comes back as -1, the value a refusal also
        // gives.
        std::int32_t result;
    } cases[] = {{"0", 0}, {"254", 254}, {"255", -1}};
    for (const Case& c : cases) {
        setenv("FAKE_EXIT", c.code, 1);
        Argv a({"quiz"});
        char out[64] = {};
        EXPECT_EQ(generic::runProgram(a.argc(), a.argv(), out, sizeof out), c.result) << c.code;
        EXPECT_STREQ(out, "/V:OFF|/E:ON|/C|quiz.EXE|") << c.code;
        EXPECT_EQ(captureFilesLeft(), 0);
    }
}

TEST_F(NativeRunner, OutputOfExactlyOutsizeOrMoreHasNoNulAndNullOutbufIsNotRead) {
    const std::string full = "/V:OFF|/E:ON|/C|quiz.EXE|";
    // The full text has 25 characters, so the sizes are 25, 24 and 4; the last keeps only "/V:O".
    for (std::size_t size : {full.size(), full.size() - 1, std::size_t{4}}) {
        Argv a({"quiz"});
        // One byte more than the runner is told about, to catch a write past the end.
        std::vector<char> out(size + 1, 'x');
        ASSERT_EQ(generic::runProgram(a.argc(), a.argv(), out.data(), static_cast<std::uint32_t>(size)), 0);
        EXPECT_EQ(std::string(out.data(), size), full.substr(0, size));
        EXPECT_EQ(out[size], 'x') << "nothing is stored beyond outsize";
    }
    Argv a({"quiz"});
    setenv("FAKE_EXIT", "7", 1);
    EXPECT_EQ(generic::runProgram(a.argc(), a.argv(), nullptr, 100), 7);
}

TEST_F(NativeRunner, RefusalsCreateNothingAndRunNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        bool unsetInterpreter;
    } cases[] = {
        {"no candidate", {"nothere"}, false},
        {"CR in an argument", {"quiz", "a\rb"}, false},
        {"LF in an argument", {"quiz", "a", "\n"}, false},
        {"argument line too long", {"quiz", std::string(300, 'a')}, false},
        {"base name too long", {std::string(300, 'q')}, false},
        {"no COMSPEC", {"quiz"}, true},
        {"batch file, word outside the safe set", {"show", "%2", "&echo>INJ"}, false},
        {"command file, word outside the safe set", {"list", "ok", "a&b"}, false},
    };
    // Both files must exist, or the last two cases would be refused for lack of a candidate.
    writeFile(root_ + "/show.BAT", "");
    writeFile(root_ + "/list.CMD", "");
    for (const Case& c : cases) {
        if (c.unsetInterpreter) unsetenv("COMSPEC");
        Argv a(c.argv);
        char out[8];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(generic::runProgram(a.argc(), a.argv(), out, sizeof out), -1) << c.what;
        EXPECT_EQ(std::string(out, sizeof out), std::string(8, 'x')) << c.what;
        // The marker is never removed between cases, so one unwanted run also fails the cases
        // after it.
        EXPECT_FALSE(interpreterRan()) << c.what;
        EXPECT_EQ(captureFilesLeft(), 0) << c.what;
        // Restored on each pass, so that later refusals have their own cause.
        setenv("COMSPEC", interpreter_.c_str(), 1);
    }
    EXPECT_EQ(generic::runProgram(1, nullptr, nullptr, 0), -1);
    char* noName[] = {nullptr};
    EXPECT_EQ(generic::runProgram(1, noName, nullptr, 0), -1);
}

} // namespace
