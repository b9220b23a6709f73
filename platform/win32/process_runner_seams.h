// What tests of the Win32 program runner may change: the handle list that names the one
// handle a child inherits can be left unused, to show that the shared start-up lock alone
// keeps each capture file to its own child (as on systems without such lists).
#pragma once

namespace plat {

void allowHandleListForTests(bool allowed);

} // namespace plat
