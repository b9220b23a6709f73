// Limits that keep callers who never finish the login, or who guess passwords, from holding a
// telnet port: how long a login may take, how many logins one address may have under way at
// once, and a refusal at accept for an address that keeps failing. The operator may change
// each of them in ipgate.ini beside the library. Plain logic: the clock is passed in.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/settings_file.h"

namespace ipgate {

struct LoginLimits {
    int32_t loginGraceSeconds = 120;      // a login still under way after this is ended; 0: no limit
    int32_t maxLoginsPerAddress = 4;      // logins under way from one address; 0: no limit
    int32_t failuresToRefuse = 10;        // failed logins within the window that start refusals; 0: never
    int32_t failureWindowSeconds = 600;   // how far back failures count
    int32_t firstRefusalSeconds = 60;     // the first refusal; each further failure doubles it
    int32_t longestRefusalSeconds = 3600; // ... up to this
};

constexpr char kSettingsFileName[] = "ipgate.ini";

// The limits that `settings` give, over the defaults; sections are not looked at. A line with an
// unknown key or a bad value keeps the default and goes into `problems`, with the lines the
// reader could not split, in line order.
LoginLimits limitsFromSettings(const kiv::Settings& settings, std::vector<kiv::SettingsProblem>& problems);

// One text for the operator naming every problem line, cut to `maxChars`.
std::string settingsProblemText(const std::vector<kiv::SettingsProblem>& problems, size_t maxChars);

// Failed logins per caller address, and the refusals they lead to.
class FailedLogins {
public:
    // Addresses followed at most; beyond it the one quiet for longest is forgotten.
    static constexpr size_t kMaxAddresses = 4096;

    void configure(const LoginLimits& limits) { limits_ = limits; }
    // A bad callsign or password from `address` (IPv4, network byte order) at `nowMs`.
    void recordFailure(uint32_t address, int64_t nowMs);
    // True while callers from `address` are to be turned away at accept.
    bool refused(uint32_t address, int64_t nowMs) const;
    // Milliseconds of refusal still ahead for `address` (0 when none).
    int64_t refusalLeftMs(uint32_t address, int64_t nowMs) const;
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
    void makeRoom(int64_t nowMs);

    LoginLimits limits_;
    std::unordered_map<uint32_t, Record> records_;
};

} // namespace ipgate
