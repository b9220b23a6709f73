#include "ipgate/login_limits.h"

#include <algorithm>
#include <iterator>

#include "ipgate/telnet_options_setting.h"

namespace ipgate {

namespace {

struct Key {
    const char* name;
    int32_t LoginLimits::*field;
    int32_t least, most;
};

// Whole numbers only; 0 turns a limit off where the key allows it.
const Key kKeys[] = {
    {"login_grace_seconds", &LoginLimits::loginGraceSeconds, 0, 86400},
    {"max_logins_per_address", &LoginLimits::maxLoginsPerAddress, 0, 100000},
    {"failed_logins_to_refuse", &LoginLimits::failuresToRefuse, 0, 1000},
    {"failed_login_window_seconds", &LoginLimits::failureWindowSeconds, 1, 86400},
    {"refusal_seconds", &LoginLimits::firstRefusalSeconds, 1, 86400},
    {"max_refusal_seconds", &LoginLimits::longestRefusalSeconds, 1, 604800},
};

} // namespace

LoginLimits limitsFromSettings(const kiv::Settings& settings, std::vector<kiv::SettingsProblem>& problems) {
    LoginLimits limits;
    problems = settings.problems;
    for (const kiv::SettingsEntry& e : settings.entries) {
        if (e.key == kTelnetOptionsKey) continue; // telnetOptionsFromSettings reads it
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

std::string settingsProblemText(const std::vector<kiv::SettingsProblem>& problems, size_t maxChars) {
    std::string text = std::string(kSettingsFileName) + ", lines ignored:";
    for (size_t i = 0; i < problems.size(); ++i)
        text += (i ? "; line " : " line ") + std::to_string(problems[i].line) + ": " + problems[i].text;
    if (text.size() > maxChars) text.resize(maxChars);
    return text;
}

bool FailedLogins::quiet(const Record& r, int64_t nowMs) const {
    return nowMs - std::max(r.lastFailure, r.refusedUntil) >= int64_t{limits_.failureWindowSeconds} * 1000;
}

void FailedLogins::makeRoom(int64_t nowMs) {
    for (auto it = records_.begin(); it != records_.end();)
        it = quiet(it->second, nowMs) ? records_.erase(it) : std::next(it);
    if (records_.size() < kMaxAddresses) return;
    auto oldest = records_.begin();
    for (auto it = records_.begin(); it != records_.end(); ++it)
        if (it->second.lastFailure < oldest->second.lastFailure) oldest = it;
    records_.erase(oldest);
}

void FailedLogins::recordFailure(uint32_t address, int64_t nowMs) {
    const int32_t threshold = limits_.failuresToRefuse;
    if (threshold <= 0) return;
    auto it = records_.find(address);
    if (it != records_.end() && quiet(it->second, nowMs)) {
        records_.erase(it); // no failure for a whole window, nor a refusal: it starts afresh
        it = records_.end();
    }
    if (it == records_.end()) {
        if (records_.size() >= kMaxAddresses) makeRoom(nowMs);
        it = records_.emplace(address, Record()).first;
    }
    Record& r = it->second;
    r.lastFailure = nowMs;
    if (r.refusals == 0) {
        const int64_t window = int64_t{limits_.failureWindowSeconds} * 1000;
        r.failures.push_back(nowMs);
        while (!r.failures.empty() && nowMs - r.failures.front() >= window) r.failures.pop_front();
        if (r.failures.size() < static_cast<size_t>(threshold)) return;
        r.failures.clear(); // from now on every failure counts until the address is quiet again
    }
    // The failure that reached the threshold and each one after it: 1, 2, 4 ... times the first.
    int64_t ms = int64_t{limits_.firstRefusalSeconds} * 1000;
    const int64_t longest = int64_t{limits_.longestRefusalSeconds} * 1000;
    for (int32_t i = 0; i < r.refusals && ms < longest; ++i) ms *= 2;
    ms = std::min(ms, longest);
    r.refusedUntil = std::max(r.refusedUntil, nowMs + ms);
    if (r.refusals < 64) ++r.refusals;
}

bool FailedLogins::refused(uint32_t address, int64_t nowMs) const { return refusalLeftMs(address, nowMs) > 0; }

int64_t FailedLogins::refusalLeftMs(uint32_t address, int64_t nowMs) const {
    if (limits_.failuresToRefuse <= 0) return 0;
    auto it = records_.find(address);
    if (it == records_.end() || it->second.refusedUntil <= nowMs) return 0;
    return it->second.refusedUntil - nowMs;
}

} // namespace ipgate
