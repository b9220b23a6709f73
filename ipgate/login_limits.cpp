#include "ipgate/login_limits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "framework/ascii_text.h"
#include "ipgate/telnet_options_setting.h"

namespace ipgate {

namespace {

// The address's four bytes as one number, first byte highest, whatever the machine's order.
uint32_t asNumber(uint32_t networkOrder) {
    uint8_t b[4];
    std::memcpy(b, &networkOrder, 4);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

uint32_t fromNumber(uint32_t number) {
    const uint8_t b[4] = {static_cast<uint8_t>(number >> 24), static_cast<uint8_t>(number >> 16),
                          static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
    uint32_t out;
    std::memcpy(&out, b, 4);
    return out;
}

uint32_t maskOf(int32_t prefixBits) {
    return prefixBits <= 0 ? 0 : prefixBits >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefixBits);
}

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
    {"failed_logins_to_refuse", &LoginLimits::failuresToRefuse, 0, 1000},
    {"failed_login_window_seconds", &LoginLimits::failureWindowSeconds, 1, 86400},
    {"refusal_seconds", &LoginLimits::firstRefusalSeconds, 1, 86400},
    {"max_refusal_seconds", &LoginLimits::longestRefusalSeconds, 1, 604800},
};

// "a.b.c.d" or "a.b.c.d/n"; false for anything else.
bool readBlock(const std::string& text, AddressBlock& out) {
    const char* p = text.c_str();
    const size_t size = text.size();
    size_t at = 0;
    uint32_t number = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= size || p[at] != '.') return false;
            ++at;
        }
        kiv::DecimalRead d = kiv::readAsciiDecimal(p + at, std::min<size_t>(size - at, 3));
        if (!d.hasDigits || p[at] == '+' || p[at] == '-' || d.value > 255) return false;
        number = number << 8 | static_cast<uint32_t>(d.value);
        at += d.end;
    }
    int32_t bits = 32;
    if (at < size) {
        if (p[at] != '/' || at + 1 >= size || p[at + 1] == '+' || p[at + 1] == '-') return false;
        kiv::DecimalRead d = kiv::readAsciiDecimal(p + at + 1, size - at - 1);
        if (!d.hasDigits || at + 1 + d.end != size || d.value < 0 || d.value > 32) return false;
        bits = d.value;
    }
    out.prefixBits = bits;
    out.network = fromNumber(number & maskOf(bits));
    return true;
}

// A list of blocks separated by commas or blanks, or "none".
bool readBlocks(const std::string& value, std::vector<AddressBlock>& out) {
    std::vector<AddressBlock> blocks;
    std::string lowered = value;
    for (char& c : lowered) c = kiv::asciiLower(c);
    if (lowered == "none") {
        out.clear();
        return true;
    }
    std::string word;
    for (size_t i = 0; i <= value.size(); ++i) {
        const char c = i < value.size() ? value[i] : ',';
        if (c == ',' || kiv::isAsciiWhiteSpace(c)) {
            if (word.empty()) continue;
            AddressBlock b;
            if (!readBlock(word, b)) return false;
            blocks.push_back(b);
            word.clear();
        } else {
            word += c;
        }
    }
    if (blocks.empty()) return false;
    out = blocks;
    return true;
}

// A plain file name: the log lies beside the library, never elsewhere.
bool isPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// The keys that are not whole numbers. False when the key is not one of them.
bool readOtherKey(const kiv::SettingsEntry& e, LoginLimits& limits, std::vector<kiv::SettingsProblem>& problems) {
    if (e.key == "exempt_addresses") {
        if (!readBlocks(e.value, limits.exempt))
            problems.push_back({e.line, "exempt_addresses takes addresses or networks (127.0.0.1, 10.0.0.0/8) "
                                        "separated by commas, or none"});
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
    AddressBlock home;
    home.network = fromNumber(0x7F000001);
    return std::vector<AddressBlock>(1, home);
}

bool AddressBlock::holds(uint32_t address) const {
    return (asNumber(address) & maskOf(prefixBits)) == asNumber(network);
}

bool LoginLimits::isExempt(uint32_t address) const {
    for (const AddressBlock& b : exempt)
        if (b.holds(address)) return true;
    return false;
}

uint32_t LoginLimits::blockOf(uint32_t address) const {
    return fromNumber(asNumber(address) & maskOf(addressBlockBits));
}

int32_t LoginLimits::loginsInProgressBound(int32_t channels) const {
    if (maxLoginsInProgress == kHalfTheChannels) return std::max<int32_t>(1, channels / 2);
    if (maxLoginsInProgress == 0) return channels;
    return std::min(maxLoginsInProgress, channels);
}

std::string addressText(uint32_t address) {
    const uint32_t n = asNumber(address);
    return std::to_string(n >> 24) + "." + std::to_string(n >> 16 & 0xFF) + "." + std::to_string(n >> 8 & 0xFF) + "." +
           std::to_string(n & 0xFF);
}

LoginLimits limitsFromSettings(const kiv::Settings& settings, std::vector<kiv::SettingsProblem>& problems) {
    LoginLimits limits;
    problems = settings.problems;
    for (const kiv::SettingsEntry& e : settings.entries) {
        if (e.key == kTelnetOptionsKey) continue; // telnetOptionsFromSettings reads it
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
    std::stable_sort(problems.begin(), problems.end(),
                     [](const kiv::SettingsProblem& a, const kiv::SettingsProblem& b) { return a.line < b.line; });
    return limits;
}

std::string settingsProblemText(const kiv::SettingsProblem& problem) {
    return std::string(kSettingsFileName) + " line " + std::to_string(problem.line) + " ignored: " + problem.text;
}

bool FailedLogins::quiet(const Record& r, int64_t nowMs) const {
    return nowMs - std::max(r.lastFailure, r.refusedUntil) >= int64_t{limits_.failureWindowSeconds} * 1000;
}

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

FailedLogins::Outcome FailedLogins::recordFailure(uint32_t address, int64_t nowMs) {
    Outcome outcome;
    const int32_t threshold = limits_.failuresToRefuse;
    if (threshold <= 0) return outcome;
    auto it = records_.find(address);
    if (it != records_.end() && quiet(it->second, nowMs)) {
        records_.erase(it); // no failure for a whole window, nor a refusal: it starts afresh
        it = records_.end();
    }
    if (it == records_.end()) {
        if (records_.size() >= kMaxAddresses && !makeRoom(nowMs)) {
            outcome.tableOverflow = true;
            if (limits_.fullTable == FullTablePolicy::RefuseNew) {
                // Until the first refusal ends and makes room.
                const int64_t until = nextRefusalEndMs(nowMs);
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
        const int64_t window = int64_t{limits_.failureWindowSeconds} * 1000;
        r.failures.push_back(nowMs);
        while (!r.failures.empty() && nowMs - r.failures.front() >= window) r.failures.pop_front();
        if (r.failures.size() < static_cast<size_t>(threshold)) return outcome;
        r.failures.clear(); // from now on every failure counts until the address is quiet again
    }
    // The failure that reached the threshold and each one after it: 1, 2, 4 ... times the first.
    int64_t ms = int64_t{limits_.firstRefusalSeconds} * 1000;
    const int64_t longest = int64_t{limits_.longestRefusalSeconds} * 1000;
    for (int32_t i = 0; i < r.refusals && ms < longest; ++i) ms *= 2;
    ms = std::min(ms, longest);
    r.refusedUntil = std::max(r.refusedUntil, nowMs + ms);
    if (r.refusals < 64) ++r.refusals;
    outcome.refusalMs = r.refusedUntil - nowMs;
    return outcome;
}

int64_t FailedLogins::refusalLeftMs(uint32_t address, int64_t nowMs) const {
    if (limits_.failuresToRefuse <= 0) return 0;
    auto it = records_.find(address);
    if (it == records_.end())
        return newSourcesRefusedUntil_ > nowMs ? newSourcesRefusedUntil_ - nowMs : 0; // the table is full
    if (it->second.refusedUntil <= nowMs) return 0;
    return it->second.refusedUntil - nowMs;
}

int64_t FailedLogins::nextRefusalEndMs(int64_t nowMs) const {
    int64_t next = newSourcesRefusedUntil_ > nowMs ? newSourcesRefusedUntil_ : 0;
    for (const auto& entry : records_) {
        const int64_t until = entry.second.refusedUntil;
        if (until > nowMs && (next == 0 || until < next)) next = until;
    }
    return next;
}

int64_t TurnedAway::drainedAt(const Bucket& b, int64_t nowMs) {
    return std::max<int64_t>(0, b.refusals - std::max<int64_t>(0, nowMs - b.at));
}

void TurnedAway::note(uint32_t block, int64_t nowMs) {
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
    b.refusals = std::min(drainedAt(b, nowMs) + kDrainMs, kMostHeld * kDrainMs);
    b.at = nowMs;
}

bool TurnedAway::mayMakeRoom(uint32_t block, int64_t nowMs) const {
    auto it = buckets_.find(block);
    return it == buckets_.end() || drainedAt(it->second, nowMs) <= kMostMakingRoom * kDrainMs;
}

int32_t loginToEnd(const std::vector<LoginInProgress>& logins, int64_t nowMs, int64_t shelterMs) {
    const LoginInProgress* best = nullptr;
    for (const LoginInProgress& l : logins) {
        if (nowMs - l.since < shelterMs) continue;
        if (!best || (l.hasCallsign != best->hasCallsign ? !l.hasCallsign : l.since < best->since)) best = &l;
    }
    return best ? best->channel : 0;
}

} // namespace ipgate
