// Where the library that holds this code lies, so that it can find files placed beside it.
#pragma once
#include <string>

namespace plat {

// The folder of the module (DLL or program) that contains this code, ending in its path
// separator; empty when the system cannot tell.
std::string thisModuleFolder();

} // namespace plat
