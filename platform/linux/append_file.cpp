// Native implementation of platform/append_file.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/append_file.h"

namespace plat {

// Holds a descriptor opened with O_APPEND, so the kernel puts each write at the file's current
// end; appendFileClose must release what appendFileOpen returns.
struct AppendFile {
    int fd;
};

AppendFile* appendFileOpen(const char* path, long* size) {
    *size = 0;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    AppendFile* file = new (std::nothrow) AppendFile{fd};
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    struct stat st;
    // If fstat fails, the open still succeeds and size stays 0.
    if (::fstat(fd, &st) == 0) *size = static_cast<long>(st.st_size);
    return file;
}

bool appendFileWrite(AppendFile* file, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(file->fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // After a short write, the loop sends the rest: 60 of 100 bytes taken leaves 40.
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

void appendFileClose(AppendFile* file) {
    if (!file) return;
    ::close(file->fd);
    delete file;
}

// An open AppendFile follows the renamed file, so a new `from` needs a fresh open.
bool replaceFile(const char* from, const char* to) { return std::rename(from, to) == 0; }

} // namespace plat
