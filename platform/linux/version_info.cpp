// Native implementation of platform/version_info.h: the version text is set by tests.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/linux/native_seams.h"
#include "platform/version_info.h"

namespace plat {

namespace {
// The version texts that tests set, by file name.
struct Versions {
    std::mutex m;
    std::map<std::string, std::string> byFile;
};
Versions& versions() {
    static Versions v;
    return v;
}
} // namespace

void setNativeFileVersion(const char* fileName, const char* versionText) {
    Versions& v = versions();
    std::lock_guard<std::mutex> g(v.m);
    if (versionText)
        v.byFile[fileName] = versionText;
    else
        v.byFile.erase(fileName);
}

bool readFileVersionText(const char* fileName, char* out, std::size_t outSize) {
    Versions& v = versions();
    std::lock_guard<std::mutex> g(v.m);
    auto it = v.byFile.find(fileName);
    if (it == v.byFile.end() || outSize == 0) return false;
    std::size_t n = it->second.size() < outSize - 1 ? it->second.size() : outSize - 1;
    std::memcpy(out, it->second.data(), n);
    out[n] = 0;
    return true;
}

} // namespace plat
