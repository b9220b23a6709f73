// Caller addresses as the telnet driver's rules see them: text in and out, equality, and the
// network an address lies in. IPv4 addresses are held in their IPv4-mapped form
// (platform/sockets.h), so that an IPv4 caller counts as IPv4 whichever socket took it in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sockets.h"

namespace ipgate {

using plat::IpAddress;

// All zero: no address (an outgoing link's record).
inline bool isNoAddress(const IpAddress& a) { return a == IpAddress{}; }

struct IpAddressHash {
    size_t operator()(const IpAddress& a) const {
        uint64_t h = 1469598103934665603ull; // FNV-1a
        for (uint8_t b : a.bytes) h = (h ^ b) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

// The address with every bit after the first `bits` of its 128 cleared.
IpAddress firstBits(const IpAddress& a, int32_t bits);

// "127.0.0.2" for an IPv4 address; IPv6 in its usual short form ("2001:db8::1": lower-case
// hexadecimal without leading zeros, the longest run of two or more zero groups, the first of
// equal runs, written "::").
std::string addressText(const IpAddress& a);

// A dotted IPv4 number of four decimal parts ("10.0.0.1") or an IPv6 address in any of its
// text forms ("2001:db8::1", "::ffff:10.0.0.1"). False for anything else, names included.
bool parseAddress(const char* text, size_t length, IpAddress& out);
inline bool parseAddress(const std::string& text, IpAddress& out) {
    return parseAddress(text.data(), text.size(), out);
}

} // namespace ipgate
