// IP addresses as text, in and out, for the telnet driver's rules and log and for the node
// library's AXUDP peers. IPv4 addresses are held in their IPv4-mapped form (platform/sockets.h).
#pragma once
#include <cstddef>
#include <string>

#include "platform/sockets.h"

namespace kiv {

// "127.0.0.2" for an IPv4 address; IPv6 in its usual short form ("2001:db8::1": lower-case
// hexadecimal without leading zeros, the longest run of two or more zero groups, the first of
// equal runs, written "::").
std::string addressText(const plat::IpAddress& a);

// A dotted IPv4 number of four decimal parts ("10.0.0.1") or an IPv6 address in any of its
// text forms ("2001:db8::1", "::ffff:10.0.0.1"). False for anything else, names included.
bool parseAddress(const char* text, std::size_t length, plat::IpAddress& out);
inline bool parseAddress(const std::string& text, plat::IpAddress& out) {
    return parseAddress(text.data(), text.size(), out);
}

} // namespace kiv
