#include "generic/program_runner.h"

#include "generic/command_text.h"
#include "platform/process_runner.h"

namespace generic {

namespace {

// The first candidate of the extension list that exists, used as written: relative to the
// current directory or absolute, never searched for along a path. Its extension, or nullptr
// when there is none.
const char* findProgram(const PathText& baseName, PathText& program) {
    for (const char* extension : kProgramExtensions) {
        if (!formCandidate(baseName.c_str(), extension, program)) return nullptr;
        if (plat::pathExists(program.c_str())) return extension;
    }
    return nullptr;
}

} // namespace

std::int32_t runProgram(std::int32_t argc, char** argv, char* outbuf, std::uint32_t outsize) {
    if (!argv || !argv[0]) return -1;

    // Every text is built and measured before anything is created, so a refusal leaves nothing.
    PathText baseName;
    if (!takeBaseName(argv[0], baseName)) return -1;
    PathText program;
    const char* extension = findProgram(baseName, program);
    if (!extension || !quoteProgramPath(program)) return -1;
    ArgumentText arguments;
    if (!buildArgumentLine(argc, argv, arguments, wordRuleFor(extension))) return -1;
    char comspec[PathText::capacity];
    PathText interpreter;
    if (!plat::readEnvironmentText("COMSPEC", comspec, sizeof comspec) || !interpreter.assign(comspec) ||
        !quoteInterpreterPath(interpreter))
        return -1;
    CommandText commandLine;
    if (!buildCommandLine(interpreter.c_str(), program.c_str(), arguments.c_str(), commandLine)) return -1;

    plat::CaptureFile output{};
    if (!plat::openCaptureFile(output)) return -1;
    std::uint32_t exitCode = 0xFFFFFFFFu;
    if (!plat::runHiddenToEnd(commandLine.data(), output, exitCode)) {
        plat::discardCaptureFile(output);
        return -1;
    }
    if (outbuf) {
        std::uint32_t n = plat::readCaptureFile(output, outbuf, outsize);
        terminateOutput(outbuf, outsize, n);
    }
    plat::discardCaptureFile(output);
    return resultFromExitCode(exitCode);
}

} // namespace generic
