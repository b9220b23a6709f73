#include "agwnode/node_settings.h"

#include <cstdlib>

#include "agwnode/callsign.h"
#include "framework/ascii_text.h"

namespace agw {

namespace {

bool readInt(const std::string& text, long low, long high, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

bool readBool(const std::string& text, bool& out) {
    std::string t;
    for (char c : text) t += static_cast<char>(kiv::asciiLower(c));
    if (t == "on" || t == "yes" || t == "1" || t == "true")
        out = true;
    else if (t == "off" || t == "no" || t == "0" || t == "false")
        out = false;
    else
        return false;
    return true;
}

} // namespace

NodeSettings readNodeSettings(const kiv::Settings& file, std::vector<std::string>& problems) {
    NodeSettings s;
    for (const kiv::SettingsProblem& p : file.problems)
        problems.push_back("line " + std::to_string(p.line) + ": " + p.text);
    for (const kiv::SettingsEntry& e : file.entries) {
        const std::string where = "line " + std::to_string(e.line) + ": ";
        const std::string name = "[" + e.section + "] " + e.key;
        auto bad = [&](const char* why) { problems.push_back(where + name + " = " + e.value + ": " + why); };
        long v = 0;
        if (e.section == "engine" && e.key == "host") {
            if (e.value.empty())
                bad("a host name or address is needed");
            else
                s.engineHost = e.value;
        } else if (e.section == "engine" && e.key == "port") {
            if (readInt(e.value, 1, 65535, v))
                s.enginePort = static_cast<std::uint16_t>(v);
            else
                bad("not a TCP port (1 to 65535)");
        } else if (e.section == "node" && e.key == "callsigns") {
            std::vector<std::string> calls;
            bool ok = true;
            for (const std::string& c : kiv::splitAsciiList(e.value)) {
                std::string normal;
                if (!normalCallsign(c, normal)) {
                    problems.push_back(where + name + ": \"" + c + "\" is not a callsign");
                    ok = false;
                } else {
                    calls.push_back(normal);
                }
            }
            if (ok) s.callsigns = calls;
        } else if (e.section == "node" && e.key == "free_buffers") {
            if (readInt(e.value, 0, 1000000, v))
                s.freeBuffers = static_cast<std::int32_t>(v);
            else
                bad("not a number from 0 to 1000000");
        } else if (e.section == "node" && e.key == "streams") {
            if (readInt(e.value, 1, 254, v))
                s.streams = static_cast<int>(v);
            else
                bad("not a number from 1 to 254");
        } else if (e.section == "ports") {
            long agwPort = 0;
            if (!readInt(e.key, 0, 255, v))
                problems.push_back(where + "[ports] " + e.key + ": not a node port (0 to 255)");
            else if (!readInt(e.value, 0, 255, agwPort))
                bad("not an AGW port (0 to 255)");
            else
                s.ports[static_cast<int>(v)] = static_cast<int>(agwPort);
        } else if (e.section == "log" && e.key == "file") {
            s.logFile = e.value;
        } else if (e.section == "log" && e.key == "data") {
            if (!readBool(e.value, s.logData)) bad("not on or off");
        } else {
            problems.push_back(where + name + ": unknown setting");
        }
    }
    return s;
}

int agwPortOf(const NodeSettings& settings, int nodePort) {
    if (settings.ports.empty()) return nodePort >= 1 && nodePort <= 256 ? nodePort - 1 : -1;
    auto it = settings.ports.find(nodePort);
    return it == settings.ports.end() ? -1 : it->second;
}

int nodePortOf(const NodeSettings& settings, int agwPort) {
    if (settings.ports.empty()) return agwPort + 1;
    for (const auto& p : settings.ports)
        if (p.second == agwPort) return p.first;
    return agwPort + 1;
}

int defaultNodePort(const NodeSettings& settings) {
    if (settings.ports.empty() || settings.ports.count(1)) return 1;
    return settings.ports.begin()->first;
}

} // namespace agw
