// An ipgate.ini (or any settings file) where a library linked into a native test looks for it:
// a folder of the test's own, reported by plat::thisModuleFolder while the object lives.
#pragma once
#include <dirent.h>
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
        // The settings file and whatever the library wrote beside it (its log).
        if (DIR* d = opendir(folder_.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') std::remove((folder_ + e->d_name).c_str());
            closedir(d);
        }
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

    // The text of a file beside the settings ("" when there is none).
    std::string readBeside(const std::string& name) const {
        std::string text;
        FILE* f = folder_.empty() ? nullptr : std::fopen((folder_ + name).c_str(), "rb");
        if (!f) return text;
        char block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
        std::fclose(f);
        return text;
    }

private:
    std::string folder_, path_;
};

} // namespace testsupport
