// Native implementation of platform/version_info.h: the version text is set by tests.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/linux/native_seams.h"
#include "platform/version_info.h"

namespace plat {

namespace {
std::mutex versionMutex;
std::map<std::string, std::string>& versions() {
    static std::map<std::string, std::string> v;
    return v;
}
} // namespace

void setNativeFileVersion(const char* fileName, const char* versionText) {
    std::lock_guard<std::mutex> g(versionMutex);
    if (versionText)
        versions()[fileName] = versionText;
    else
        versions().erase(fileName);
}

bool readFileVersionText(const char* fileName, char* out, std::size_t outSize) {
    std::lock_guard<std::mutex> g(versionMutex);
    auto it = versions().find(fileName);
    if (it == versions().end() || outSize == 0) return false;
    std::size_t n = it->second.size() < outSize - 1 ? it->second.size() : outSize - 1;
    std::memcpy(out, it->second.data(), n);
    out[n] = 0;
    return true;
}

} // namespace plat
