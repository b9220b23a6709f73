// Native implementation of platform/process_runner.h, for tests of the runner's own logic:
// the capture file is made in $TMPDIR (or /tmp) with the prefix "KIV", and the command line
// is run by /bin/sh, so a test's "interpreter" is a shell script named by COMSPEC.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process_runner.h"

namespace plat {

bool pathExists(const char* path) { return access(path, F_OK) == 0; }

bool readEnvironmentText(const char* name, char* out, std::size_t size) {
    const char* value = std::getenv(name);
    if (!value || !*value) return false;
    std::size_t n = std::strlen(value);
    if (n >= size) return false;
    std::memcpy(out, value, n + 1);
    return true;
}

bool openCaptureFile(CaptureFile& file) {
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !*folder) folder = "/tmp";
    int n = std::snprintf(file.name, sizeof(file.name), "%s/KIVXXXXXX", folder);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof(file.name)) return false;
    // Close-on-exec: a call's file reaches its own child (as standard output) and no other.
    int fd = mkostemp(file.name, O_CLOEXEC);
    if (fd < 0) return false;
    file.handle = fd;
    return true;
}

bool runHiddenToEnd(char* commandLine, CaptureFile& file, std::uint32_t& exitCode) {
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, 0);
        dup2(static_cast<int>(file.handle), 1);
        dup2(nothing, 2);
        execl("/bin/sh", "sh", "-c", commandLine, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    pid_t ended;
    do {
        ended = waitpid(child, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended == child && WIFEXITED(status)) exitCode = static_cast<std::uint32_t>(WEXITSTATUS(status));
    return true;
}

std::uint32_t readCaptureFile(CaptureFile& file, char* out, std::uint32_t size) {
    std::uint32_t total = 0;
    while (total < size) {
        ssize_t got = pread(static_cast<int>(file.handle), out + total, size - total, total);
        if (got <= 0) break;
        total += static_cast<std::uint32_t>(got);
    }
    return total;
}

void discardCaptureFile(CaptureFile& file) {
    close(static_cast<int>(file.handle));
    unlink(file.name);
}

} // namespace plat
