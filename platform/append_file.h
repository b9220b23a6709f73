// A file that a library appends lines to, its log: each write goes out at once, and others may
// read it meanwhile without keeping the library from renaming it when it rolls over.
#pragma once
#include <cstddef>

namespace plat {

struct AppendFile;

// Opens or makes the file for appending; nullptr when it cannot. `size` is what it holds.
AppendFile* appendFileOpen(const char* path, long* size);
// Writes all count bytes at the end; false when the system refused some.
bool appendFileWrite(AppendFile* file, const char* bytes, std::size_t count);
void appendFileClose(AppendFile* file);
// Renames `from` to `to`, replacing a file of that name; false when it cannot.
bool replaceFile(const char* from, const char* to);

} // namespace plat
