#include "agwnode/engine_settings.h"

#include <algorithm>

#include "framework/ascii_text.h"

namespace agw {

namespace {

// The sections an engine's keys lie in: [engine NAME], [kiss NAME], [link NAME], [peers NAME].
enum class Part { Engine, Kiss, Link, Peers };
const char* const kPartNames[] = {"engine", "kiss", "link", "peers"};

std::string lowered(const std::string& text) {
    std::string t;
    for (char c : text) t += static_cast<char>(kiv::asciiLower(c));
    return t;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text + " ") {
        if (kiv::isAsciiWhiteSpace(c)) {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

// Not digits alone, so that a name ("2m") never reads as a port number in [ports].
bool validEngineName(const std::string& name) {
    if (name.empty() || name.size() > 16) return false;
    bool letter = false;
    for (char c : name) {
        if (c >= 'a' && c <= 'z')
            letter = true;
        else if (!((c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return letter;
}

// A section of an engine: its part and the engine's name as written after it ("" for [engine]
// itself). False for the other sections.
bool engineSection(const std::string& section, Part& part, std::string& name) {
    const std::vector<std::string> w = words(section);
    if (w.empty()) return false;
    for (int i = 0; i < 4; ++i) {
        if (w[0] != kPartNames[i]) continue;
        part = static_cast<Part>(i);
        name.clear();
        for (std::size_t j = 1; j < w.size(); ++j) name += (j > 1 ? " " : "") + w[j];
        return true;
    }
    return false;
}

struct EngineLines {
    std::string name;
    std::vector<std::pair<Part, kiv::SettingsEntry>> lines;
};

bool readKind(const std::string& value, EngineKind& kind) {
    const std::string k = lowered(value);
    if (k == "agw")
        kind = EngineKind::Agw;
    else if (k == "kiss-tcp")
        kind = EngineKind::KissTcp;
    else if (k == "kiss-serial")
        kind = EngineKind::KissSerial;
    else if (k == "axudp")
        kind = EngineKind::Axudp;
    else
        return false;
    return true;
}

// "[engine] " in a problem of the one-engine reader becomes "[engine NAME] ", and so on.
std::string named(std::string problem, const std::string& name) {
    if (name.empty()) return problem;
    for (const char* part : {"engine", "kiss", "link", "peers"}) {
        const std::string tag = std::string("[") + part + "] ";
        const std::string::size_type at = problem.find(tag);
        if (at != std::string::npos) return problem.replace(at, tag.size(), std::string("[") + part + " " + name + "] ");
    }
    return problem;
}

EngineSettings readEngine(const EngineLines& in, std::vector<std::string>& problems) {
    EngineSettings out;
    out.name = in.name;
    const std::string label = in.name.empty() ? std::string() : " " + in.name;
    auto where = [&](Part part, const kiv::SettingsEntry& e) {
        return "line " + std::to_string(e.line) + ": [" + kPartNames[static_cast<int>(part)] + label + "] " + e.key;
    };
    for (const auto& [part, e] : in.lines) {
        if (part == Part::Engine && e.key == "kind" && !readKind(e.value, out.kind)) {
            out.kind = EngineKind::Unknown; // a typo reaches nothing, least of all the address as AGW
            problems.push_back(where(part, e) + " = " + e.value +
                               ": not a kind; the kinds are agw, kiss-tcp, kiss-serial and axudp: no engine is "
                               "reached until it is one");
        }
    }
    const bool axudp = out.kind == EngineKind::Axudp;
    const bool kiss = out.kind == EngineKind::KissTcp || out.kind == EngineKind::KissSerial;

    // What the one-engine reader takes, in the sections it knows them by.
    kiv::Settings own;
    const std::string kindName = engineKindName(out.kind);
    for (const auto& [part, e] : in.lines) {
        kiv::SettingsEntry renamed = e;
        renamed.section = kPartNames[static_cast<int>(part)];
        if (part == Part::Engine && e.key == "kind") {
            // its defaults follow the kind (port 8001, the link of an internet path)
            if (kiss || axudp) own.entries.push_back(renamed);
            continue;
        }
        const bool engineKey = part == Part::Engine && e.key != "outbox_kib" && e.key != "listen";
        if ((part == Part::Kiss && !kiss) || (part == Part::Link && out.kind == EngineKind::Agw) || (engineKey && axudp)) {
            problems.push_back(where(part, e) + ": does not apply to kind " + kindName);
            continue;
        }
        own.entries.push_back(renamed);
    }
    std::vector<std::string> ownProblems;
    const NodeSettings s = readNodeSettings(own, ownProblems);
    for (const std::string& p : ownProblems) problems.push_back(named(p, in.name));

    out.host = s.engineHost;
    out.port = s.enginePort;
    out.serialDevice = s.serialDevice;
    out.serialBaud = s.serialBaud;
    out.serialFlowControl = s.serialFlowControl;
    out.outboxKib = s.outboxKib;
    out.kiss = s.kiss;
    out.link = s.link;
    out.axudp = s.axudp;
    return out;
}

} // namespace

std::string EngineSettings::label() const { return name.empty() ? std::string("engine") : "engine " + name; }

int highestEnginePort(EngineKind kind) {
    switch (kind) {
    case EngineKind::KissTcp:
    case EngineKind::KissSerial: return 15;
    case EngineKind::Axudp: return 0;
    default: return 255;
    }
}

EngineLayout readEngineLayout(const kiv::Settings& file, std::vector<std::string>& problems) {
    // Each engine's lines, engines in the order the file first names them.
    std::vector<EngineLines> gathered;
    std::vector<std::string> badSections;
    std::vector<kiv::SettingsEntry> portLines;
    for (const kiv::SettingsEntry& e : file.entries) {
        if (e.section == "ports") {
            portLines.push_back(e);
            continue;
        }
        Part part;
        std::string name;
        if (!engineSection(e.section, part, name)) continue; // [node], [log]: not the engines'
        if (!name.empty() && !validEngineName(name)) {
            if (std::find(badSections.begin(), badSections.end(), e.section) == badSections.end()) {
                badSections.push_back(e.section);
                problems.push_back("line " + std::to_string(e.line) + ": [" + e.section +
                                   "]: an engine's name is 1 to 16 letters, digits, - or _, with a letter; its lines "
                                   "are left out");
            }
            continue;
        }
        auto it = std::find_if(gathered.begin(), gathered.end(), [&](const EngineLines& g) { return g.name == name; });
        if (it == gathered.end()) it = gathered.insert(gathered.end(), EngineLines{name, {}});
        it->lines.emplace_back(part, e);
    }

    EngineLayout layout;
    for (const EngineLines& g : gathered) layout.engines.push_back(readEngine(g, problems));

    auto engineNamed = [&](const std::string& name) -> std::size_t {
        for (std::size_t i = 0; i < layout.engines.size(); ++i)
            if (layout.engines[i].name == name) return i;
        if (!name.empty()) return layout.engines.size();
        layout.engines.push_back(EngineSettings{}); // "1 = 0": the unnamed engine, with its defaults
        return layout.engines.size() - 1;
    };
    for (const kiv::SettingsEntry& e : portLines) {
        const std::string where = "line " + std::to_string(e.line) + ": [ports] " + e.key;
        std::int32_t nodePort = 0, enginePort = 0;
        if (!kiv::readSettingNumber(e.key, 0, 255, nodePort)) {
            problems.push_back(where + ": not a node port (0 to 255)");
            continue;
        }
        const std::vector<std::string> w = words(lowered(e.value));
        const bool bareNumber = w.size() == 1 && kiv::readSettingNumber(w[0], 0, 255, enginePort);
        if (w.empty() || w.size() > 2 || (w.size() == 2 && !kiv::readSettingNumber(w[1], 0, 255, enginePort))) {
            problems.push_back(where + " = " + e.value + ": not ENGINE [PORT] (vhf 0) or a port (0 to 255)");
            continue;
        }
        const std::size_t engine = engineNamed(bareNumber ? std::string() : w[0]);
        if (engine == layout.engines.size()) {
            problems.push_back(where + " = " + e.value + ": no engine is named " + w[0] + " (an [engine " + w[0] +
                               "] section with its kind)");
            continue;
        }
        const EngineSettings& on = layout.engines[engine];
        if (enginePort > highestEnginePort(on.kind)) {
            problems.push_back(where + " = " + e.value + ": " + on.label() + " (" + engineKindName(on.kind) +
                               ") has ports 0 to " + std::to_string(highestEnginePort(on.kind)) +
                               "; node port left out");
            continue;
        }
        if (layout.ports.count(nodePort)) problems.push_back(where + ": node port given again; this line counts");
        layout.ports[nodePort] = PortPlace{engine, enginePort};
    }

    if (layout.engines.empty()) layout.engines.push_back(EngineSettings{}); // no file: one AGW engine, as always
    if (layout.ports.empty()) {
        if (layout.engines.size() == 1 && layout.engines[0].name.empty()) {
            layout.portsByNumber = true;
        } else {
            problems.push_back("[ports] puts no node port on an engine: with named engines each node port is listed "
                               "(1 = vhf 0)");
        }
    }
    if (!layout.portsByNumber) {
        for (std::size_t i = 0; i < layout.engines.size(); ++i) {
            const bool used = std::any_of(layout.ports.begin(), layout.ports.end(),
                                          [&](const auto& p) { return p.second.engine == i; });
            if (!used) problems.push_back("[" + layout.engines[i].label() + "] serves no node port ([ports])");
        }
    }
    return layout;
}

EngineLayout oneEngineLayout(const NodeSettings& s) {
    EngineLayout layout;
    EngineSettings e;
    e.kind = s.engineKind;
    e.host = s.engineHost;
    e.port = s.enginePort;
    e.serialDevice = s.serialDevice;
    e.serialBaud = s.serialBaud;
    e.serialFlowControl = s.serialFlowControl;
    e.outboxKib = s.outboxKib;
    e.kiss = s.kiss;
    e.link = s.link;
    e.axudp = s.axudp;
    layout.engines.push_back(e);
    for (const auto& p : s.ports)
        if (p.second <= highestEnginePort(e.kind)) layout.ports[p.first] = PortPlace{0, p.second};
    layout.portsByNumber = layout.ports.empty();
    return layout;
}

NodeSettings engineNodeSettings(const NodeSettings& node, const EngineLayout& layout, std::size_t engine) {
    NodeSettings s = node;
    const EngineSettings& e = layout.engines[engine];
    s.engineKind = e.kind;
    s.engineHost = e.host;
    s.enginePort = e.port;
    s.serialDevice = e.serialDevice;
    s.serialBaud = e.serialBaud;
    s.serialFlowControl = e.serialFlowControl;
    s.outboxKib = e.outboxKib;
    s.kiss = e.kiss;
    s.link = e.link;
    s.axudp = e.axudp;
    s.ports.clear();
    for (const auto& p : layout.ports)
        if (p.second.engine == engine) s.ports[p.first] = p.second.enginePort;
    return s;
}

bool placeOfNodePort(const EngineLayout& layout, int nodePort, PortPlace& place) {
    if (layout.portsByNumber) {
        if (layout.engines.empty() || nodePort < 1 || nodePort - 1 > highestEnginePort(layout.engines[0].kind))
            return false;
        place = PortPlace{0, nodePort - 1};
        return true;
    }
    auto it = layout.ports.find(nodePort);
    if (it == layout.ports.end()) return false;
    place = it->second;
    return true;
}

int nodePortAt(const EngineLayout& layout, std::size_t engine, int enginePort) {
    if (layout.portsByNumber) {
        if (engine != 0 || layout.engines.empty() || enginePort < 0 ||
            enginePort > highestEnginePort(layout.engines[0].kind))
            return -1;
        return enginePort + 1;
    }
    for (const auto& p : layout.ports)
        if (p.second.engine == engine && p.second.enginePort == enginePort) return p.first;
    return -1;
}

} // namespace agw
