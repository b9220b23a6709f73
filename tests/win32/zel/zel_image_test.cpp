// What zel.dll is as a file: a PE32 image that imports only system libraries and the node
// library's thirteen functions by their plain names, and exports exactly the five driver
// functions.
#include <algorithm>
#include <map>
#include <set>

#include "tests/win32/zel/zel_host.h"

namespace {

// Reads the headers of a module the loader has already mapped, so an address relative to the image
// is simply added to base() with no translation through the section table. It does not own the
// module, which must stay loaded while the methods run; the returned sets hold copies of the
// names.
struct Image {
    HMODULE module;
    unsigned char* base() const { return reinterpret_cast<unsigned char*>(module); }
    IMAGE_NT_HEADERS* nt() const {
        return reinterpret_cast<IMAGE_NT_HEADERS*>(base() + reinterpret_cast<IMAGE_DOS_HEADER*>(base())->e_lfanew);
    }
    std::map<std::string, std::set<std::string>> imports() const {
        std::map<std::string, std::set<std::string>> out;
        IMAGE_DATA_DIRECTORY dir = nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        // The descriptor array carries no count; an entry whose Name is zero ends it.
        for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base() + dir.VirtualAddress); imp->Name; ++imp) {
            std::string dll = reinterpret_cast<char*>(base() + imp->Name);
            // DLL names are case-insensitive, so lower case makes them match the test's list and
            // puts two spellings of one library under one key.
            std::transform(dll.begin(), dll.end(), dll.begin(), [](char c) { return static_cast<char>(tolower(c)); });
            // The loader overwrites the FirstThunk table with function addresses, so the names are
            // read from OriginalFirstThunk.
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base() + imp->OriginalFirstThunk);
            for (; names->u1.AddressOfData; ++names) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                    // An import by ordinal has no name to read. The marker takes its place, so one
                    // from zel32.dll makes the exact comparison in the test fail.
                    out[dll].insert("#ordinal");
                    continue;
                }
                auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base() + names->u1.AddressOfData);
                out[dll].insert(reinterpret_cast<char*>(byName->Name));
            }
        }
        return out;
    }
    std::set<std::string> exports() const {
        std::set<std::string> out;
        IMAGE_DATA_DIRECTORY dir = nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        auto* exp = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(base() + dir.VirtualAddress);
        auto* names = reinterpret_cast<DWORD*>(base() + exp->AddressOfNames);
        for (DWORD i = 0; i < exp->NumberOfNames; ++i) out.insert(reinterpret_cast<char*>(base() + names[i]));
        // Equal counts mean that no function is exported by ordinal alone, which the set of names
        // could not show.
        EXPECT_EQ(exp->NumberOfNames, exp->NumberOfFunctions);
        return out;
    }
};

TEST(ZelImage, ImportsOnlySystemLibrariesAndTheNodeLibrarysThirteenFunctions) {
    HMODULE module = LoadLibraryA("zel.dll");
    ASSERT_NE(nullptr, module);
    Image image{module};
    EXPECT_EQ(IMAGE_NT_OPTIONAL_HDR32_MAGIC, image.nt()->OptionalHeader.Magic);
    EXPECT_EQ(IMAGE_FILE_MACHINE_I386, image.nt()->FileHeader.Machine);
    auto imports = image.imports();
    const std::set<std::string> allowed = {"kernel32.dll", "msvcrt.dll", "user32.dll", "version.dll", "zel32.dll"};
    // A listed library may be absent here; only one outside the list fails.
    for (auto& [dll, names] : imports) EXPECT_TRUE(allowed.count(dll)) << dll;
    // Indexing the map gives an empty set if zel32.dll is not imported, so the comparison fails
    // with a readable difference.
    EXPECT_EQ((std::set<std::string>{"FindFreeStream", "SetAppl", "ZELSetHandle", "DeallocateStream", "SessionControl",
                                     "SessionState", "GetCallsign", "GetMsg", "GetRaw", "SendMsg", "SendRaw", "TXCount",
                                     "GetFreeBuffs"}),
              imports["zel32.dll"]);
    EXPECT_EQ(
        (std::set<std::string>{"OpenKivDriver", "CloseKivDriver", "ReadKivDriver", "WriteKivDriver", "StatKivDriver"}),
        image.exports());
    FreeLibrary(module);
}

TEST(ZelImage, TheVersionResourceSaysOneFour) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA("zel.dll", &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA("zel.dll", 0, size, block.data()));
    char* value = nullptr;
    UINT length = 0;
    // On success value points into block, so block must outlive the comparison below.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\000004B0\\FileVersion",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_STREQ("1, 4, 0, 0", value);
}

} // namespace
