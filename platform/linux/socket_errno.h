// Inside the native platform layer: the files of the socket calls share one "last error" per
// thread (lastSocketError), kept in sockets.cpp.
#pragma once

namespace plat {

// Records errno, as Winsock would number it, as the calling thread's last socket error; returns it.
int failWithErrno();

} // namespace plat
