// What the process holds that a failed or ended step of the telnet port must give back: the
// socket library's start-ups, blocks of platform/memory.h, threads and open descriptors.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "platform/linux/native_seams.h"

namespace telnettest {

// Entries of a /proc/self folder: the process's threads or its open descriptors.
inline size_t entriesOf(const char* folder) {
    size_t n = 0;
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

struct Footprint {
    int libraryUsers = plat::nativeSocketLibraryUsers();
    long blocks = plat::nativeBlocksInUse();
    size_t threads = entriesOf("/proc/self/task");
    size_t descriptors = entriesOf("/proc/self/fd");

    void expectSame(const std::string& where) const {
        EXPECT_EQ(libraryUsers, plat::nativeSocketLibraryUsers()) << where;
        EXPECT_EQ(blocks, plat::nativeBlocksInUse()) << where;
        // A joined thread may still be listed for a moment after it has ended.
        for (int i = 0; i < 200 && entriesOf("/proc/self/task") != threads; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(threads, entriesOf("/proc/self/task")) << where;
        EXPECT_EQ(descriptors, entriesOf("/proc/self/fd")) << where;
    }
};

} // namespace telnettest
