// Caller addresses as the telnet driver's rules see them: equality, the network an address lies
// in, and text in and out (framework/ip_text.h). IPv4 addresses are held in their IPv4-mapped
// form (platform/sockets.h), so that an IPv4 caller counts as IPv4 whichever socket took it in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/ip_text.h"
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

// Addresses as text: kiv::addressText and kiv::parseAddress (framework/ip_text.h).
using kiv::addressText;
using kiv::parseAddress;

} // namespace ipgate
