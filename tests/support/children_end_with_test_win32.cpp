// Every Windows test program ends the processes it starts when it ends itself, however it
// ends: killed at its time-out, crashed or returned. Wine starts a child process detached from
// its parent's Unix process, so a test killed in a hang would leave its children running;
// a job that ends its processes when its last handle closes (the program's own, which the
// system closes with the program) takes them along.
#include <windows.h>

namespace {

struct ChildrenEndWithTest {
    ChildrenEndWithTest() {
        HANDLE job = CreateJobObjectA(nullptr, nullptr);
        if (!job) return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
            !AssignProcessToJobObject(job, GetCurrentProcess()))
            CloseHandle(job);
        // Otherwise the handle stays open for the program's life, on purpose.
    }
} childrenEndWithTest;

} // namespace
