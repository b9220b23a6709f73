// A fixture for tests that call the real generic.dll under Wine with the real cmd.exe.
// Each test gets a fresh working folder, made the current directory, with a private
// temporary folder named by TMP and TEMP, so the only "KIV" files there are the runner's.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kivdrv.h"

namespace runnertest {

// An argument vector the runner may advance entry 0 of, as a host's would be.
struct Argv {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    explicit Argv(std::vector<std::string> t);
    std::int32_t argc() const { return static_cast<std::int32_t>(texts.size()); }
    char** argv() { return pointers.data(); }
};

class RunnerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Calls svc_main and checks that the call left no capture file behind.
    std::int32_t run(Argv& args, char* outbuf, std::uint32_t outsize);
    // Runs and returns the output as text (buffer of 8192 bytes, NUL-terminated by the runner).
    std::int32_t runText(std::vector<std::string> args, std::string& output);

    std::string path(const std::string& name) const { return work_ + "\\" + name; }
    void writeFile(const std::string& name, const std::string& bytes) const;
    void makeFolder(const std::string& name) const;
    void copyProbe(const std::string& name) const;       // our probe program under that name
    void copyInterpreter(const std::string& name) const; // a copy of the system's cmd.exe
    bool exists(const std::string& name) const;
    int captureFilesLeft() const;
    void setInterpreter(const std::string& fullPath) const;

    static decltype(&svc_main) svc_;
    static std::string binDir_;
    static std::string systemInterpreter_;
    std::string work_;
    std::string temp_;

private:
    static std::string baseTemp_;
};

} // namespace runnertest
