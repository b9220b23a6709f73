// One run of an external program through the command interpreter named by "COMSPEC":
// find the program, build its command line, run it hidden with its output in a temporary
// file, hand back the output and the exit code, and leave nothing behind.
#pragma once
#include <cstdint>

namespace generic {

// argv[0] names the program and is moved to its first "."; entries 1 to argc - 1 are its
// arguments. Up to outsize bytes of output go to outbuf unless it is null. The exit code when
// below 255, otherwise -1; -1 too for every refusal and failure.
std::int32_t runProgram(std::int32_t argc, char** argv, char* outbuf, std::uint32_t outsize);

} // namespace generic
