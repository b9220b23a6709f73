// Limits that keep callers who never finish the login, or who guess passwords, from holding a
// telnet port: how long a login may take, how many logins may be under way at once on the port
// and from one network block, which login makes room for a newcomer, and a refusal at accept
// for an address that keeps failing. The operator may change each of them in ipgate.ini beside
// the library. Plain logic: the clock is passed in.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/settings_file.h"
#include "ipgate/ip_address.h"

namespace ipgate {

// A network: an address and how many of its leading bits count. Both families are held in
// the 128 bits of IpAddress, so an IPv4 network of n bits has 96 + n here.
struct AddressBlock {
    IpAddress network{}; // the bits after prefixBits zero
    int32_t prefixBits = 128;
    bool holds(const IpAddress& address) const;
};

// What happens to an address that fails while every record of the failure table holds a refusal.
enum class FullTablePolicy {
    RefuseNew, // callers from addresses the table does not hold are turned away until a refusal ends
    LetThrough // the new address is not followed; its callers are served
};

// 127.0.0.1 and ::1: the operator trying the port on the same machine.
std::vector<AddressBlock> operatorsOwnAddress();

constexpr char kSettingsFileName[] = "ipgate.ini";
constexpr char kDefaultLogFile[] = "ipgate.log";

// The bound on logins under way that stands for "half the channels, at least one".
constexpr int32_t kHalfTheChannels = -1;

struct LoginLimits {
    int32_t loginGraceSeconds = 120;                // a login still under way after this is ended; 0: no limit
    int32_t maxLoginsPerAddress = 4;                // logins under way from one block; 0: no limit
    int32_t maxLoginsInProgress = kHalfTheChannels; // on the whole port; 0: the channels alone
    int32_t loginShelterSeconds = 5;                // a login this young is never ended to make room
    int32_t addressBlockBits = 32;                  // the per-address limits count IPv4 blocks of this prefix length
    int32_t addressBlockBitsIpv6 = 64;              // ... and IPv6 blocks of this one (a home has a /64 or more)
    int32_t failuresToRefuse = 10;                  // failed logins within the window that start refusals; 0: never
    int32_t failureWindowSeconds = 600;             // how far back failures count
    int32_t firstRefusalSeconds = 60;               // the first refusal; each further failure doubles it
    int32_t longestRefusalSeconds = 3600;           // ... up to this
    FullTablePolicy fullTable = FullTablePolicy::RefuseNew;
    // Callers from these are free of the per-address limits and of refusals.
    std::vector<AddressBlock> exempt = operatorsOwnAddress();
    std::string logFile = kDefaultLogFile; // a file name beside the library; empty (log = none): no log

    bool isExempt(const IpAddress& address) const;
    // The block that the per-address limits count `address` in.
    IpAddress blockOf(const IpAddress& address) const;
    // The prefix length of the blocks of `address`'s family, as its text writes it (IPv4 at most 32).
    int32_t blockBitsOf(const IpAddress& address) const;
    // The bound on logins under way for a port of `channels` channels.
    int32_t loginsInProgressBound(int32_t channels) const;
};


// The limits that `settings` give, over the defaults; sections are not looked at. A line with an
// unknown key or a bad value keeps the default and goes into `problems`, with the lines the
// reader could not split, in line order.
LoginLimits limitsFromSettings(const kiv::Settings& settings, std::vector<kiv::SettingsProblem>& problems);

// One line for the operator about one problem line.
std::string settingsProblemText(const kiv::SettingsProblem& problem);

// Failed logins per caller address (or block), and the refusals they lead to.
class FailedLogins {
public:
    // Addresses followed at most.
    static constexpr size_t kMaxAddresses = 4096;

    // What recordFailure did, for the log.
    struct Outcome {
        int64_t refusalMs = 0;      // a refusal began or grew: its length from now; 0: none
        bool tableOverflow = false; // the table had no room: the full-table policy applies
    };

    void configure(const LoginLimits& limits) { limits_ = limits; }
    // A failed login from `address` (its block) at `nowMs`.
    Outcome recordFailure(const IpAddress& address, int64_t nowMs);
    // True while callers from `address` are to be turned away at accept.
    bool refused(const IpAddress& address, int64_t nowMs) const { return refusalLeftMs(address, nowMs) > 0; }
    // Milliseconds of refusal still ahead for `address` (0 when none).
    int64_t refusalLeftMs(const IpAddress& address, int64_t nowMs) const;
    // The nearest moment after `nowMs` at which a refusal ends; 0 when none runs.
    int64_t nextRefusalEndMs(int64_t nowMs) const;
    size_t addressesFollowed() const { return records_.size(); }

private:
    // An address is forgotten once a whole window has passed without a failure and after its
    // last refusal ended.
    struct Record {
        std::deque<int64_t> failures; // times of the failures within the window, before a refusal
        int64_t lastFailure = 0;
        int64_t refusedUntil = 0;
        int32_t refusals = 0; // refusals so far; the next one lasts twice as long
    };
    bool quiet(const Record& r, int64_t nowMs) const;
    // Room for one more record; false when every record holds a refusal still running.
    bool makeRoom(int64_t nowMs);

    LoginLimits limits_;
    std::unordered_map<IpAddress, Record, IpAddressHash> records_;
    // While the table is full of refusals and the policy refuses new sources: until when.
    int64_t newSourcesRefusedUntil_ = 0;
};

// How fast each block's callers are turned away for want of room, as a bucket that each such
// refusal fills by one and that drains by one every half second. A block turned away faster than
// that again and again (a crowd that calls back the moment it is closed) does not end another
// caller's login to get in: otherwise it would keep every login young, and the shelter of a
// young login would turn everyone else away. A caller who tries again at a person's pace (once
// a second, or twice) never fills it, so his own refusals never keep him from making room once
// a login is past its shelter. A caller who gets in is never counted.
class TurnedAway {
public:
    static constexpr size_t kMaxBlocks = 4096;
    static constexpr int64_t kDrainMs = 500; // one refusal forgotten every half second
    // A block whose bucket holds more refusals than this does not make room.
    static constexpr int64_t kMostMakingRoom = 3;
    // The bucket holds no more: a block that stops calling may make room again within 2 s.
    static constexpr int64_t kMostHeld = kMostMakingRoom + 2000 / kDrainMs;
    void note(const IpAddress& block, int64_t nowMs);
    bool mayMakeRoom(const IpAddress& block, int64_t nowMs) const;

private:
    struct Bucket {
        int64_t refusals; // in 1/kDrainMs, so that it drains by one each millisecond
        int64_t at;       // when it was last drained
    };
    static int64_t drainedAt(const Bucket& b, int64_t nowMs);
    std::unordered_map<IpAddress, Bucket, IpAddressHash> buckets_;
};

// A login under way, as the choice of the one to end sees it.
struct LoginInProgress {
    int32_t channel;
    bool hasCallsign; // the host has asked for the password
    int64_t since;    // when the caller was taken in
};

// The login to end to make room for a newcomer: the one with the least progress (no callsign
// yet before a callsign), the oldest of those, and never one younger than `shelterMs`. 0 when
// every login is sheltered.
int32_t loginToEnd(const std::vector<LoginInProgress>& logins, int64_t nowMs, int64_t shelterMs);

} // namespace ipgate
