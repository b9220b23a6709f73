/* Loads each DLL of an unpacked package from its folder, as a host does, and checks its
 * exports and the version fields that an operator and the drivers read.
 * Usage: dist_load_check FOLDER      exit code 0 when every check passed */
#include <windows.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char* dll, const char* what) {
    printf("%s %s: %s\n", ok ? "ok  " : "FAIL", dll, what);
    if (!ok) ++failures;
}

static const char* versionValue(const char* path, const char* name, char* block, DWORD size) {
    char key[128];
    char* text = NULL;
    UINT length = 0;
    if (!GetFileVersionInfoA(path, 0, size, block)) return NULL;
    snprintf(key, sizeof key, "\\StringFileInfo\\000004B0\\%s", name);
    if (!VerQueryValueA(block, key, (void**)&text, &length) || length == 0) return NULL;
    return text;
}

struct Library {
    const char* file;
    const char* fileVersion; /* read by the drivers for their version text: unchanged */
    const char* exports[6];
};

static const struct Library kLibraries[] = {
    {"ipgate.dll",
     "1, 8, 0, 0",
     {"OpenKivDriver", "CloseKivDriver", "ReadKivDriver", "WriteKivDriver", "StatKivDriver", NULL}},
    {"zel.dll",
     "1, 4, 0, 0",
     {"OpenKivDriver", "CloseKivDriver", "ReadKivDriver", "WriteKivDriver", "StatKivDriver", NULL}},
    {"generic.dll", "1, 5, 0, 0", {"svc_main", NULL}},
};

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: dist_load_check FOLDER\n");
        return 2;
    }
    for (size_t i = 0; i < sizeof kLibraries / sizeof kLibraries[0]; ++i) {
        const struct Library* lib = &kLibraries[i];
        char path[MAX_PATH];
        snprintf(path, sizeof path, "%s\\%s", argv[1], lib->file);
        /* Altered search path: what the DLL imports is looked for in its own folder first. */
        HMODULE module = LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
        char what[160];
        snprintf(what, sizeof what, "loads from the package folder (error %lu)", module ? 0ul : GetLastError());
        check(module != NULL, lib->file, what);
        if (!module) continue;
        for (const char* const* name = lib->exports; *name; ++name) {
            snprintf(what, sizeof what, "exports %s", *name);
            check(GetProcAddress(module, *name) != NULL, lib->file, what);
        }
        DWORD ignored = 0, size = GetFileVersionInfoSizeA(path, &ignored);
        static char block[65536];
        check(size > 0 && size <= sizeof block, lib->file, "has a version resource");
        if (size > 0 && size <= sizeof block) {
            const char* v = versionValue(path, "FileVersion", block, size);
            check(v && strcmp(v, lib->fileVersion) == 0, lib->file, "FileVersion as the driver reads it");
            v = versionValue(path, "ProductName", block, size);
            check(v && strcmp(v, "KIV drivers") == 0, lib->file, "ProductName");
            v = versionValue(path, "FileDescription", block, size);
            check(v && *v, lib->file, "a FileDescription"); /* generic.dll keeps its own short one */
            v = versionValue(path, "LegalCopyright", block, size);
            check(v && strncmp(v, "Copyright", 9) == 0, lib->file, "LegalCopyright");
        }
        FreeLibrary(module);
    }
    return failures == 0 ? 0 : 1;
}
