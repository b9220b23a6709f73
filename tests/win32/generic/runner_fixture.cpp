/*
 * Runs svc_main from generic.dll inside a folder made for one test. The suite set-up loads the
 * library and notes the starting COMSPEC and temporary folder in statics. SetUp then builds the
 * test's folder and points the current directory, TMP, TEMP and COMSPEC at what the test needs.
 * The file helpers take names relative to that folder, run() makes the call and counts leftover
 * files, and TearDown puts the process-wide settings back before deleting the folder.
 */
#include "tests/win32/generic/runner_fixture.h"

#include <cstring>

namespace runnertest {

decltype(&svc_main) RunnerTest::svc_ = nullptr;
std::string RunnerTest::binDir_;
std::string RunnerTest::systemInterpreter_;
std::string RunnerTest::baseTemp_;

namespace {

std::string folderOf(const std::string& file) { return file.substr(0, file.find_last_of('\\')); }

// Deletes children first, because RemoveDirectoryA takes only an empty folder. For a folder that
// does not exist the search fails and nothing happens, so SetUp can call this unconditionally.
void removeTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            std::string full = folder + "\\" + name;
            // DeleteFileA refuses a read-only file, so the attribute is cleared first.
            SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(full);
            else
                DeleteFileA(full.c_str());
        } while (FindNextFileA(search, &found));
        // An open search keeps the folder in use, so it is closed before the removal.
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

} // namespace

Argv::Argv(std::vector<std::string> t) : texts(std::move(t)) {
    // The pointers lead into texts, which must not change afterwards. {"fail", "a-b"} gives argc()
    // 2 and three pointers, the last one null.
    for (std::string& s : texts) pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
}

void RunnerTest::SetUpTestSuite() {
    // GoogleTest calls this once for each suite using the fixture; the library stays loaded for
    // the whole process.
    if (svc_) return;
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    binDir_ = folderOf(exe);
    HMODULE dll = LoadLibraryA((binDir_ + "\\generic.dll").c_str());
    ASSERT_NE(dll, nullptr) << "generic.dll beside the test program";
    svc_ = reinterpret_cast<decltype(&svc_main)>(reinterpret_cast<void*>(GetProcAddress(dll, "svc_main")));
    ASSERT_NE(svc_, nullptr);
    char value[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableA("COMSPEC", value, MAX_PATH), 0u);
    systemInterpreter_ = value;
    ASSERT_GT(GetTempPathA(MAX_PATH, value), 0u);
    baseTemp_ = value;
}

void RunnerTest::SetUp() {
    ASSERT_NE(svc_, nullptr);
    static int serial = 0;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = baseTemp_ + "kivrun-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial) + "-" +
            info->name();
    // A folder left by an earlier process with the same id would make CreateDirectoryA fail.
    removeTree(work_);
    ASSERT_TRUE(CreateDirectoryA(work_.c_str(), nullptr)) << work_;
    temp_ = path("tmp");
    ASSERT_TRUE(CreateDirectoryA(temp_.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA(work_.c_str()));
    SetEnvironmentVariableA("TMP", temp_.c_str());
    SetEnvironmentVariableA("TEMP", temp_.c_str());
    setInterpreter(systemInterpreter_);
}

void RunnerTest::TearDown() {
    EXPECT_EQ(captureFilesLeft(), 0);
    // Windows will not remove a process's current directory, so the test's folder is left first.
    SetCurrentDirectoryA(binDir_.c_str());
    SetEnvironmentVariableA("TMP", baseTemp_.c_str());
    SetEnvironmentVariableA("TEMP", baseTemp_.c_str());
    setInterpreter(systemInterpreter_);
    removeTree(work_);
}

std::int32_t RunnerTest::run(Argv& args, char* outbuf, std::uint32_t outsize) {
    std::int32_t result = svc_(args.argc(), args.argv(), outbuf, outsize);
    EXPECT_EQ(captureFilesLeft(), 0) << "after running " << args.texts[0];
    return result;
}

std::int32_t RunnerTest::runText(std::vector<std::string> args, std::string& output) {
    Argv a(std::move(args));
    std::vector<char> buffer(8192, 0);
    // The runner is told 8191 bytes, so the last zero stays as a terminator. The text ends at the
    // first NUL; binary output needs run().
    std::int32_t result = run(a, buffer.data(), static_cast<std::uint32_t>(buffer.size() - 1));
    output = buffer.data();
    return result;
}

void RunnerTest::writeFile(const std::string& name, const std::string& bytes) const {
    HANDLE f =
        CreateFileA(path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << name;
    DWORD written = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
}

void RunnerTest::makeFolder(const std::string& name) const {
    ASSERT_TRUE(CreateDirectoryA(path(name).c_str(), nullptr)) << name;
}

void RunnerTest::copyProbe(const std::string& name) const {
    ASSERT_TRUE(CopyFileA((binDir_ + "\\generic_probe.exe").c_str(), path(name).c_str(), FALSE)) << name;
}

void RunnerTest::copyInterpreter(const std::string& name) const {
    ASSERT_TRUE(CopyFileA(systemInterpreter_.c_str(), path(name).c_str(), FALSE)) << name;
}

bool RunnerTest::exists(const std::string& name) const {
    return GetFileAttributesA(path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int RunnerTest::captureFilesLeft() const {
    int n = 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((temp_ + "\\KIV*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do ++n;
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return n;
}

// An empty path removes COMSPEC altogether instead of setting it to an empty value.
void RunnerTest::setInterpreter(const std::string& fullPath) const {
    SetEnvironmentVariableA("COMSPEC", fullPath.empty() ? nullptr : fullPath.c_str());
}

} // namespace runnertest
