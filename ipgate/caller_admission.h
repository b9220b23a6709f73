// Taking a new caller in, and what a login leaves behind: an address that keeps failing is
// refused at accept with one line; a block holds at most its share of the logins under way;
// when the port's bound on logins under way or its channels are reached, the login with the
// least progress makes room for the newcomer; a login that ends after a bad answer without
// being admitted counts one failed login against its block.
#pragma once
#include <cstdint>
#include <string>

#include "ipgate/telnet_port.h"

namespace ipgate {

// Worker. Takes the accepted socket `s` from `address` in on a channel, or tells the caller why
// not and closes it.
void admitCaller(kiv::DriverPort* port, plat::Socket s, const IpAddress& address);

// Under channelLock, either thread: the record `c` is about to be cleared.
void noteLoginEndLocked(TelnetPortState* t, const TelnetChannel& c);

// Who a channel's peer is, for the log: its address, or "outgoing link" (no address).
std::string peerText(const IpAddress& address);

// Texts for the caller.
inline constexpr char kRefusedText[] = "Too many failed logins from your address. Disconnecting...\r\n";
inline constexpr char kLoginTimedOutText[] = "\r\nLogin time is up. Disconnecting...\r\n";

} // namespace ipgate
