// An outgoing link's addresses and its attempts: the C command's host looked up (a name's
// IPv6 and IPv4 addresses in the system's order, or a literal), one non-blocking connect per
// address, and the move to the next address when an attempt fails or its share of the link's
// time runs out. The record's fields are those of TelnetChannel (linkAddresses ...).
#pragma once
#include <cstddef>
#include <cstdint>

#include "ipgate/telnet_port.h"

namespace ipgate {

// Host's thread. The addresses to try for `host`: an IPv6 address ("2001:db8::1", also in
// brackets: "[::1]"), or what the system's look-up gives for a name or an IPv4 number,
// otherwise the IPv4 number read as the system reads one ("10.0.0.1", "127.1"). 0 when there
// is none.
size_t linkAddressesOf(const char* host, IpAddress* out, size_t capacity);

// A non-blocking socket of the address's family whose connect has started (or completed);
// kNoSocket when any step failed at once.
plat::Socket startLinkAttempt(const IpAddress& address, uint16_t port);

// When an attempt begun at `now` gives way: an equal share of what is left of the link's time
// among the addresses still to try, this one included.
int64_t attemptEndFor(int64_t now, int64_t linkEndsAt, int32_t addressesLeft);

// Worker, lock not held: the attempt under way on the Connecting channel failed or ran out of
// time. The next address is tried (those that fail at once are passed over); with none left, or
// the link's time up, "(%d) LINK FAILURE with %s" and "(%d) DISCONNECTED fm %s" are queued and
// the record cleared. Nothing happens when the record no longer holds `generation`. Returns
// when the new attempt gives way (steady milliseconds); 0 when none began.
int64_t nextLinkAttempt(kiv::DriverPort* port, int32_t channel, uint32_t generation);

} // namespace ipgate
