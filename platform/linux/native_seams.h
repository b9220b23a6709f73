// What the native platform layer reports where a real system would be asked: tests set it.
#pragma once
#include <cstdint>

namespace plat {

// The text that readFileVersionText reports for a file name; nullptr makes it fail.
void setNativeFileVersion(const char* fileName, const char* versionText);

// What socketStartup reports: its error number and the version word in use. The default is
// 0 and version 1.1. Every call is counted, so tests can match start-ups with clean-ups.
void setNativeSocketStartup(int errorNumber, std::uint16_t versionInUse);
int nativeSocketLibraryUsers(); // start-ups that succeeded minus clean-ups

// The folder that thisModuleFolder reports (with its trailing '/'); nullptr restores the
// default, the test program's own folder.
void setNativeModuleFolder(const char* folder);

} // namespace plat
