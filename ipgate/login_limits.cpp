/*
 * Turns the settings into login limits and makes the decisions that rest on them: whom to refuse,
 * and which login gives way to a newcomer. limitsFromSettings fills a LoginLimits, whose blockOf
 * cuts a caller's address to the network that FailedLogins and TurnedAway use as their key.
 * FailedLogins turns repeated failures into refusals that grow, and TurnedAway holds a draining
 * count of callers sent off. Neither takes a lock here: admission calls FailedLogins under
 * channelLock. Times are passed in as milliseconds, so calls on one table must share one clock.
 */
#include "ipgate/login_limits.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "framework/ascii_text.h"
#include "ipgate/network_settings.h"
#include "ipgate/telnet_options_setting.h"

namespace ipgate {

namespace {

// The member pointer lets one loop in limitsFromSettings store every whole-number setting; least
// and most also go into the problem text.
struct Key {
    const char* name;
    int32_t LoginLimits::*field;
    int32_t least, most;
};

// Whole numbers only; 0 turns a limit off where the key allows it.
const Key kKeys[] = {
    {"login_grace_seconds", &LoginLimits::loginGraceSeconds, 0, 86400},
    {"max_logins_per_address", &LoginLimits::maxLoginsPerAddress, 0, 100000},
    {"max_logins_in_progress", &LoginLimits::maxLoginsInProgress, 0, 100000},
    {"login_shelter_seconds", &LoginLimits::loginShelterSeconds, 0, 3600},
    {"address_block_bits", &LoginLimits::addressBlockBits, 1, 32},
    {"address_block_bits_ipv6", &LoginLimits::addressBlockBitsIpv6, 1, 128},
    {"failed_logins_to_refuse", &LoginLimits::failuresToRefuse, 0, 1000},
    {"failed_login_window_seconds", &LoginLimits::failureWindowSeconds, 1, 86400},
    {"refusal_seconds", &LoginLimits::firstRefusalSeconds, 1, 86400},
    {"max_refusal_seconds", &LoginLimits::longestRefusalSeconds, 1, 604800},
};

// An address, IPv4 or IPv6, alone or with "/n" after it; false for anything else. An IPv4
// network has at most 32 bits, an IPv6 one at most 128.
bool readBlock(const std::string& text, AddressBlock& out) {
    const size_t slash = text.find('/');
    IpAddress address;
    // Without a slash, find gives npos and min picks the whole text.
    if (!parseAddress(text.data(), std::min(slash, text.size()), address)) return false;
    // The text decides the family, so an address written with a colon has its prefix counted out
    // of 128 even if it is IPv4-mapped.
    const bool ipv4Text = text.find(':') == std::string::npos;
    const int32_t most = ipv4Text ? 32 : 128;
    int32_t bits = most;
    if (slash != std::string::npos) {
        const char* p = text.c_str() + slash + 1;
        const size_t rest = text.size() - slash - 1;
        // An empty length or a sign is turned down before the number is read, so "/+8" does not
        // pass as 8.
        if (rest == 0 || *p == '+' || *p == '-') return false;
        kiv::DecimalRead d = kiv::readAsciiDecimal(p, rest);
        // The digits must reach the end of the text: "24x" stops early and fails.
        if (!d.hasDigits || d.end != rest || d.value < 0 || d.value > most) return false;
        bits = d.value;
    }
    out.prefixBits = ipv4Text ? 96 + bits : bits;
    out.network = firstBits(address, out.prefixBits);
    return true;
}

// A list of blocks separated by commas or blanks, or "none".
bool readBlocks(const std::string& value, std::vector<AddressBlock>& out) {
    // Collected aside, so that one bad word leaves the caller's list as it was instead of half
    // replaced.
    std::vector<AddressBlock> blocks;
    std::string lowered = value;
    for (char& c : lowered) c = kiv::asciiLower(c);
    if (lowered == "none") {
        out.clear();
        return true;
    }
    std::string word;
    for (size_t i = 0; i <= value.size(); ++i) {
        // One step past the end reads as a comma, which closes the last word.
        const char c = i < value.size() ? value[i] : ',';
        if (c == ',' || kiv::isAsciiWhiteSpace(c)) {
            // Neighbouring separators, as in "a, b", give no empty word.
            if (word.empty()) continue;
            AddressBlock b;
            if (!readBlock(word, b)) return false;
            blocks.push_back(b);
            word.clear();
        } else {
            word += c;
        }
    }
    // An empty value or bare separators are an error; an empty list has to be asked for with
    // "none".
    if (blocks.empty()) return false;
    out = blocks;
    return true;
}

// A plain file name: the log lies beside the library, never elsewhere.
bool isPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    // Ruling out the colon keeps drive letters out as well. The cast matters where char is signed:
    // bytes above 0x7F would be negative and count as control characters.
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// The keys that are not whole numbers. False when the key is not one of them.
bool readOtherKey(const kiv::SettingsEntry& e, LoginLimits& limits, std::vector<kiv::SettingsProblem>& problems) {
    // A known key returns true even when its value is bad; otherwise the caller would report it a
    // second time as an unknown setting.
    if (e.key == "exempt_addresses") {
        if (!readBlocks(e.value, limits.exempt))
            problems.push_back({e.line, "exempt_addresses takes addresses or networks (127.0.0.1, 10.0.0.0/8, "
                                        "::1, 2001:db8::/32) separated by commas, or none"});
        return true;
    }
    if (e.key == "refusal_table_full") {
        std::string v = e.value;
        for (char& c : v) c = kiv::asciiLower(c);
        if (v == "refuse")
            limits.fullTable = FullTablePolicy::RefuseNew;
        else if (v == "let_through")
            limits.fullTable = FullTablePolicy::LetThrough;
        else
            problems.push_back({e.line, "refusal_table_full takes refuse or let_through"});
        return true;
    }
    if (e.key == "log") {
        // Lowered only to recognise "none"; the file name is stored as written.
        std::string v = e.value;
        for (char& c : v) c = kiv::asciiLower(c);
        if (v == "none")
            limits.logFile.clear();
        else if (isPlainFileName(e.value))
            limits.logFile = e.value;
        else
            problems.push_back({e.line, "log takes a file name without folders (it lies beside the library), or none"});
        return true;
    }
    return false;
}

} // namespace

std::vector<AddressBlock> operatorsOwnAddress() {
    AddressBlock v4, v6;
    readBlock("127.0.0.1", v4);
    readBlock("::1", v6);
    return {v4, v6};
}

// Works only while network is already cut to prefixBits, as readBlock leaves it. With prefixBits 0
// every address matches, IPv4 ones included.
bool AddressBlock::holds(const IpAddress& address) const { return firstBits(address, prefixBits) == network; }

bool LoginLimits::isExempt(const IpAddress& address) const {
    for (const AddressBlock& b : exempt)
        if (b.holds(address)) return true;
    return false;
}

int32_t LoginLimits::blockBitsOf(const IpAddress& address) const {
    return plat::isIpv4(address) ? addressBlockBits : addressBlockBitsIpv6;
}

IpAddress LoginLimits::blockOf(const IpAddress& address) const {
    return firstBits(address, plat::isIpv4(address) ? 96 + addressBlockBits : addressBlockBitsIpv6);
}

int32_t LoginLimits::loginsInProgressBound(int32_t channels) const {
    // Half is rounded down but is at least 1, so a port with one channel can still take a login; 9
    // channels give 4.
    if (maxLoginsInProgress == kHalfTheChannels) return std::max<int32_t>(1, channels / 2);
    if (maxLoginsInProgress == 0) return channels;
    return std::min(maxLoginsInProgress, channels);
}

// A setting whose line is rejected keeps the value it had, and when a key is given twice the later
// good line wins. What problems held before the call is replaced.
LoginLimits limitsFromSettings(const kiv::Settings& settings, std::vector<kiv::SettingsProblem>& problems) {
    LoginLimits limits;
    problems = settings.problems;
    for (const kiv::SettingsEntry& e : settings.entries) {
        // Skipped here so that they are not reported as unknown.
        if (e.key == kTelnetOptionsKey || isNetworkKey(e.key)) continue; // read by their own files
        if (readOtherKey(e, limits, problems)) continue;
        const Key* key = nullptr;
        for (const Key& k : kKeys)
            if (e.key == k.name) key = &k;
        if (!key) {
            problems.push_back({e.line, "unknown setting \"" + e.key + "\""});
            continue;
        }
        int32_t v = 0;
        if (!kiv::readSettingNumber(e.value, key->least, key->most, v)) {
            problems.push_back({e.line, e.key + " takes a whole number from " + std::to_string(key->least) + " to " +
                                            std::to_string(key->most)});
            continue;
        }
        limits.*(key->field) = v;
    }
    // Problems found here were added after those of the settings reader; sorting puts them in file
    // order, and being stable it keeps the order within one line.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const kiv::SettingsProblem& a, const kiv::SettingsProblem& b) { return a.line < b.line; });
    return limits;
}

std::string settingsProblemText(const kiv::SettingsProblem& problem) {
    return std::string(kSettingsFileName) + " line " + std::to_string(problem.line) + " ignored: " + problem.text;
}

// The window runs from the later of the last failure and the end of the refusal. With a 600 s
// window, a failure at 0 s refused until 300 s is quiet from 900 s.
bool FailedLogins::quiet(const Record& r, int64_t nowMs) const {
    return nowMs - std::max(r.lastFailure, r.refusedUntil) >= int64_t{limits_.failureWindowSeconds} * 1000;
}

// Drops every quiet record first and sacrifices a live one only if that freed nothing. False means
// that every record left is under a refusal.
bool FailedLogins::makeRoom(int64_t nowMs) {
    for (auto it = records_.begin(); it != records_.end();)
        it = quiet(it->second, nowMs) ? records_.erase(it) : std::next(it);
    if (records_.size() < kMaxAddresses) return true;
    // A refused address keeps its record until its refusal ends: the one to go is the address
    // quiet for longest among those not refused now.
    auto oldest = records_.end();
    for (auto it = records_.begin(); it != records_.end(); ++it)
        if (it->second.refusedUntil <= nowMs &&
            (oldest == records_.end() || it->second.lastFailure < oldest->second.lastFailure))
            oldest = it;
    if (oldest == records_.end()) return false;
    records_.erase(oldest);
    return true;
}

FailedLogins::Outcome FailedLogins::recordFailure(const IpAddress& address, int64_t nowMs) {
    Outcome outcome;
    const int32_t threshold = limits_.failuresToRefuse;
    if (threshold <= 0) return outcome;
    auto it = records_.find(address);
    if (it != records_.end() && quiet(it->second, nowMs)) {
        records_.erase(it); // no failure for a whole window, nor a refusal: it starts afresh
        it = records_.end();
    }
    if (it == records_.end()) {
        // makeRoom walks the whole table, so it is tried only when the table is full.
        if (records_.size() >= kMaxAddresses && !makeRoom(nowMs)) {
            outcome.tableOverflow = true;
            if (limits_.fullTable == FullTablePolicy::RefuseNew) {
                // Until the first refusal ends and makes room.
                const int64_t until = nextRefusalEndMs(nowMs);
                // Moves only forward, so a running refusal of new sources is never cut short.
                if (until > newSourcesRefusedUntil_) newSourcesRefusedUntil_ = until;
                outcome.refusalMs = newSourcesRefusedUntil_ - nowMs;
            }
            return outcome;
        }
        it = records_.emplace(address, Record()).first;
    }
    Record& r = it->second;
    r.lastFailure = nowMs;
    if (r.refusals == 0) {
        // Before the first refusal, only failures inside a sliding window count. With a threshold
        // of 3 and a 60 s window, failures at 0, 50 and 70 s do not refuse: at 70 s the first has
        // dropped out. Trimming from the front relies on times being added in order.
        const int64_t window = int64_t{limits_.failureWindowSeconds} * 1000;
        r.failures.push_back(nowMs);
        while (!r.failures.empty() && nowMs - r.failures.front() >= window) r.failures.pop_front();
        if (r.failures.size() < static_cast<size_t>(threshold)) return outcome;
        r.failures.clear(); // from now on every failure counts until the address is quiet again
    }
    // The failure that reached the threshold and each one after it: 1, 2, 4 ... times the first.
    int64_t ms = int64_t{limits_.firstRefusalSeconds} * 1000;
    // refusals counts the earlier ones, so the first is not doubled. With 60 s first and 300 s
    // longest the steps are 60, 120, 240 and 300 s. Doubling stops at the longest, which also
    // keeps ms from overflowing.
    const int64_t longest = int64_t{limits_.longestRefusalSeconds} * 1000;
    for (int32_t i = 0; i < r.refusals && ms < longest; ++i) ms *= 2;
    ms = std::min(ms, longest);
    // A login already under way can fail during a refusal; max keeps that from shortening it.
    r.refusedUntil = std::max(r.refusedUntil, nowMs + ms);
    // The cap keeps the counter from overflowing; 64 doublings of even one second are far beyond
    // the longest refusal the settings allow.
    if (r.refusals < 64) ++r.refusals;
    outcome.refusalMs = r.refusedUntil - nowMs;
    return outcome;
}

int64_t FailedLogins::refusalLeftMs(const IpAddress& address, int64_t nowMs) const {
    if (limits_.failuresToRefuse <= 0) return 0;
    // Callers must pass the same cut address that recordFailure was given, or the record is not
    // found.
    auto it = records_.find(address);
    if (it == records_.end())
        return newSourcesRefusedUntil_ > nowMs ? newSourcesRefusedUntil_ - nowMs : 0; // the table is full
    if (it->second.refusedUntil <= nowMs) return 0;
    return it->second.refusedUntil - nowMs;
}

// Gives the earliest end still ahead, counting the refusal of new sources, or 0 when nothing is
// refused.
int64_t FailedLogins::nextRefusalEndMs(int64_t nowMs) const {
    int64_t next = newSourcesRefusedUntil_ > nowMs ? newSourcesRefusedUntil_ : 0;
    for (const auto& entry : records_) {
        const int64_t until = entry.second.refusedUntil;
        if (until > nowMs && (next == 0 || until < next)) next = until;
    }
    return next;
}

// A bucket holds milliseconds: each caller turned away adds kDrainMs, and one drains per
// millisecond passed. Two at the same moment leave one after kDrainMs. A time before b.at drains
// nothing.
int64_t TurnedAway::drainedAt(const Bucket& b, int64_t nowMs) {
    return std::max<int64_t>(0, b.refusals - std::max<int64_t>(0, nowMs - b.at));
}

void TurnedAway::note(const IpAddress& block, int64_t nowMs) {
    auto it = buckets_.find(block);
    if (it == buckets_.end()) {
        if (buckets_.size() >= kMaxBlocks) {
            for (auto i = buckets_.begin(); i != buckets_.end();)
                i = drainedAt(i->second, nowMs) == 0 ? buckets_.erase(i) : std::next(i);
            // Forgetting only lets a block make room sooner: when every block is being turned
            // away, start afresh rather than search.
            if (buckets_.size() >= kMaxBlocks) buckets_.clear();
        }
        it = buckets_.emplace(block, Bucket{0, nowMs}).first;
    }
    Bucket& b = it->second;
    // The cap bounds how long a block needs to drain, however many of its callers were turned
    // away.
    b.refusals = std::min(drainedAt(b, nowMs) + kDrainMs, kMostHeld * kDrainMs);
    // The drain up to now is already taken off, so the time must move along or it would be taken
    // off twice.
    b.at = nowMs;
}

// A block without a bucket may make room, and so may one holding exactly kMostMakingRoom refusals.
bool TurnedAway::mayMakeRoom(const IpAddress& block, int64_t nowMs) const {
    auto it = buckets_.find(block);
    return it == buckets_.end() || drainedAt(it->second, nowMs) <= kMostMakingRoom * kDrainMs;
}

int32_t loginToEnd(const std::vector<LoginInProgress>& logins, int64_t nowMs, int64_t shelterMs) {
    const LoginInProgress* best = nullptr;
    for (const LoginInProgress& l : logins) {
        // A login as old as the shelter time is no longer sheltered.
        if (nowMs - l.since < shelterMs) continue;
        // A login without a callsign goes before one that has it, whatever their ages; among
        // equals the oldest goes. With a 10 s shelter at 100 s, one without a callsign since 85 s
        // is picked over one with a callsign since 20 s, while one begun at 95 s is passed over.
        if (!best || (l.hasCallsign != best->hasCallsign ? !l.hasCallsign : l.since < best->since)) best = &l;
    }
    // 0 can stand for "none" because findRoomLocked numbers channels from 1.
    return best ? best->channel : 0;
}

} // namespace ipgate
