// An ipgate.ini (or any settings file) where a library linked into a native test looks for it:
// a folder of the test's own, reported by plat::thisModuleFolder while the object lives.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/native_seams.h"

namespace testsupport {

class SettingsBeside {
public:
    SettingsBeside(const std::string& fileName, const std::string& text) {
        char folder[] = "/tmp/kiv-settings-XXXXXX";
        if (!mkdtemp(folder)) return;
        folder_ = std::string(folder) + "/";
        path_ = folder_ + fileName;
        rewrite(text);
        plat::setNativeModuleFolder(folder_.c_str());
    }
    ~SettingsBeside() {
        plat::setNativeModuleFolder(nullptr);
        if (folder_.empty()) return;
        std::remove(path_.c_str());
        rmdir(folder_.c_str());
    }
    SettingsBeside(const SettingsBeside&) = delete;
    SettingsBeside& operator=(const SettingsBeside&) = delete;

    // False when the file could not be written.
    bool rewrite(const std::string& text) {
        FILE* f = folder_.empty() ? nullptr : std::fopen(path_.c_str(), "wb");
        if (!f) return false;
        bool ok = std::fputs(text.c_str(), f) >= 0;
        return std::fclose(f) == 0 && ok;
    }

private:
    std::string folder_, path_;
};

} // namespace testsupport
