// Loopback helpers for the native tests.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "tests/support/loopback_caller.h"

namespace testsupport {

// Binds a socket that is to connect to the source address `address` (network byte order).
inline bool bindSource(int fd, in_addr_t address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

} // namespace testsupport
