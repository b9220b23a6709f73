// Native implementation of platform/module_path.h: the folder is set by tests; by default the
// program's own folder.
#include <unistd.h>

#include <mutex>

#include "platform/linux/native_seams.h"
#include "platform/module_path.h"

namespace plat {

namespace {
std::mutex folderMutex;
bool folderSet = false;
std::string folderText;

std::string programFolder() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    std::string folder(path, static_cast<std::size_t>(n));
    std::string::size_type slash = folder.rfind('/');
    if (slash == std::string::npos) return std::string();
    folder.resize(slash + 1);
    return folder;
}
} // namespace

void setNativeModuleFolder(const char* folder) {
    std::lock_guard<std::mutex> g(folderMutex);
    folderSet = folder != nullptr;
    folderText = folder ? folder : "";
}

std::string thisModuleFolder() {
    std::lock_guard<std::mutex> g(folderMutex);
    return folderSet ? folderText : programFolder();
}

} // namespace plat
