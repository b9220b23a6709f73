// What the program runner needs of the system: file look-up, an environment variable, a
// temporary capture file, and one hidden process run to its end with its output in that file.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// True when a file or directory exists at path (relative paths against the current directory).
bool pathExists(const char* path);

// Copies the environment variable's value into out. False when it is unset or empty, or when
// it would not fit in size bytes with its NUL.
bool readEnvironmentText(const char* name, char* out, std::size_t size);

// A temporary file named with the prefix "KIV" in the system's folder for temporary files,
// open for reading and writing. It is not inheritable, except by the one process started for
// it, and the system deletes it once the last handle to it, that process's included, closes.
struct CaptureFile {
    std::intptr_t handle;
    char name[260];
};

// Creates and opens the capture file. False, with nothing left behind, when it cannot.
bool openCaptureFile(CaptureFile& file);

// Starts commandLine (the interpreter first) hidden, in a console of its own, with its
// standard output in the file, and waits without a time limit for it to end. The process
// inherits that file and no capture file of another call running at the same time. False
// when it could not be started. exitCode is set only when the code could be read.
bool runHiddenToEnd(char* commandLine, CaptureFile& file, std::uint32_t& exitCode);

// Reads up to size bytes from the start of the file; the number of bytes read.
std::uint32_t readCaptureFile(CaptureFile& file, char* out, std::uint32_t size);

// Closes the file and deletes it. Where a process that the program left running still holds
// the file, the name may stay until that process ends; the system deletes it then.
void discardCaptureFile(CaptureFile& file);

} // namespace plat
