/*
 * Turns the entries of a parsed settings file into a NodeSettings and a list of problem texts,
 * then answers questions about the result. readNodeSettings takes the entries in file order, so a
 * later valid line replaces an earlier one. What depends on the engine kind is settled after that
 * pass, because the kind may stand anywhere in the file. The small readers write to their outputs
 * only once a value has proved good, which is how a bad line leaves the default or an earlier
 * value in force. settingsChanges compares two results as text, and the port functions translate
 * between node ports and AGW ports, with an empty map standing for a fixed offset of one.
 */
#include "agwnode/node_settings.h"

#include <algorithm>
#include <type_traits>

#include "agwnode/callsign.h"
#include "framework/ascii_text.h"
#include "framework/ip_text.h"
#include "framework/settings_file.h"

namespace agw {

namespace {

// Case is ignored, so "Yes" counts as "yes". On any other text out is left untouched, which lets a
// caller pass a settings field directly and keep its former value on failure.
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

// [engine NAME], [kiss NAME], [link NAME], [peers NAME]: a named engine's, read by the layout
// reader (engine_settings.h), not here.
bool namedEngineSection(const std::string& section) {
    for (const char* part : {"engine ", "kiss ", "link ", "peers "}) {
        const std::string p(part);
        // The blank belongs to the prefix and something must follow it: "kiss vhf" matches, while
        // plain "kiss" does not and so stays with the single-engine settings of readNodeSettings.
        if (section.size() > p.size() && section.compare(0, p.size(), p) == 0) return true;
    }
    return false;
}

// A [ports] value that names an engine ("vhf", "2m 1"): a letter in its first word. The layout
// reader's.
bool namesAnEngine(const std::string& value) {
    // The scan stops at the first blank, so only the first word decides: "2m 1" passes the digit
    // and returns true at the m, while "3" and an empty value run out of characters and return
    // false.
    for (char c : value) {
        if (kiv::isAsciiWhiteSpace(c)) return false;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    }
    return false;
}

// A list of callsigns in normal form; false (each bad one in problems) leaves out unchanged.
bool readCalls(const kiv::SettingsEntry& e, const std::string& where, std::vector<std::string>& out,
               std::vector<std::string>& problems) {
    // Collected apart from out so that one bad callsign discards the whole line, not just itself.
    // The loop still goes on after a bad one, so every bad callsign in the line is reported at
    // once.
    std::vector<std::string> calls;
    bool ok = true;
    for (const std::string& c : kiv::splitAsciiList(e.value)) {
        std::string normal;
        if (!normalCallsign(c, normal)) {
            problems.push_back(where + ": \"" + c + "\" is not a callsign");
            ok = false;
        } else if (std::find(calls.begin(), calls.end(), normal) == calls.end()) {
            // Duplicates are looked for after normalising, so two spellings of one callsign are
            // kept once, at the first one's place. The order matters because the first of [node]
            // callsigns is also the node's own call.
            calls.push_back(normal);
        }
    }
    // A list without any items has no bad ones either, so it succeeds and empties out.
    if (ok) out = calls;
    return ok;
}

// "HOST:PORT", an IPv6 address in brackets ("[2001:db8::1]:10093"), or "PORT" alone where a host
// may be left out; the host without its brackets. A problem's text, or empty when it is read.
std::string readHostPort(const std::string& value, bool hostNeeded, std::string& host, std::uint16_t& port) {
    // Both parts are gathered in locals, and host and port are assigned only at the very end; a
    // returned problem therefore means that neither was changed.
    std::string h, p;
    if (!value.empty() && value[0] == '[') {
        const std::string::size_type close = value.find(']');
        // The size test has to come before value[close + 1] is looked at, since the bracket may be
        // the last character. In "[2001:db8::1]:10093" the closing bracket is at 12 and the colon
        // at 13, so the host is the 11 characters from 1 and the port text starts at 14.
        if (close == std::string::npos || close + 1 >= value.size() || value[close + 1] != ':')
            return "an IPv6 address in brackets needs :PORT after them ([2001:db8::1]:10093)";
        h = value.substr(1, close - 1);
        p = value.substr(close + 2);
        if (h.find(':') == std::string::npos) return "only an IPv6 address goes in brackets";
        plat::IpAddress parsed;
        if (!kiv::parseAddress(h, parsed)) return h + " is not an IPv6 address";
    } else {
        // Splitting at the last colon leaves any further colon in the host part, where the test
        // below recognises an IPv6 address without brackets. With no colon at all, the whole value
        // is the port and the host stays empty.
        const std::string::size_type colon = value.rfind(':');
        if (colon != std::string::npos) {
            h = value.substr(0, colon);
            if (h.empty()) return "no host before the colon";
            // 2001:db8::1:10093 could be either address and port or an address alone.
            if (h.find(':') != std::string::npos) return "an IPv6 address is written in brackets ([2001:db8::1]:10093)";
        }
        p = colon == std::string::npos ? value : value.substr(colon + 1);
    }
    for (char c : h)
        if (kiv::isAsciiWhiteSpace(c)) return "a host is one word";
    // Reached with an empty host only for a bare "10093", which a listen line may use and a peer
    // may not.
    if (hostNeeded && h.empty()) return "no host";
    std::int32_t n = 0;
    // The range makes the cast to 16 bits lossless, and leaving out 0 keeps a listenPort of 0 free
    // to mean "not given".
    if (!kiv::readSettingNumber(p, 1, 65535, n)) return "no UDP port (1 to 65535)";
    host = h;
    port = static_cast<std::uint16_t>(n);
    return std::string();
}

// A line of [peers]: CALL = HOST:PORT, or default = HOST:PORT.
void readPeer(const kiv::SettingsEntry& e, AxudpSettings& axudp, std::vector<std::string>& problems) {
    const std::string where = "line " + std::to_string(e.line) + ": [peers] " + e.key;
    axudp::PeerSetting peer;
    // "default" has seven letters, one more than a callsign can have, so the word cannot hide a
    // station of that name.
    if (e.key == "default") {
        peer.isDefault = true;
    } else if (ax25link::parseAddress(e.key, peer.call)) {
        // The parsed address does not tell whether an SSID was written, so the key's text is
        // asked: "N0AAA" sets the flag, "N0AAA-7" does not.
        peer.everySsid = e.key.find('-') == std::string::npos;
    } else {
        problems.push_back(where + ": not a callsign or default");
        return;
    }
    const std::string why = readHostPort(e.value, true, peer.host, peer.port);
    if (!why.empty()) {
        problems.push_back(where + " = " + e.value + ": not HOST:PORT (gw.example.net:10093): " + why);
        return;
    }
    // Keeps one entry for each name. A repeated name is reported, yet the later line wins and
    // takes the earlier one's place in the list. A later line with a bad value has already
    // returned above and leaves the earlier peer alone.
    for (axudp::PeerSetting& p : axudp.peers) {
        if (p.name() != peer.name()) continue;
        problems.push_back(where + ": named again; this line counts");
        p = peer;
        return;
    }
    axudp.peers.push_back(peer);
}

// [engine] listen: PORT, or ADDRESS:PORT with an address of this machine's.
void readListen(const kiv::SettingsEntry& e, const std::string& where, AxudpSettings& axudp,
                std::vector<std::string>& problems) {
    std::string address;
    std::uint16_t port = 0;
    std::string why = readHostPort(e.value, false, address, port);
    plat::IpAddress parsed;
    // Parsed only as a check, since the address is stored as text. A host name, which readHostPort
    // lets through for peers, is refused here; an empty address is fine and means every interface.
    if (why.empty() && !address.empty() && !kiv::parseAddress(address, parsed))
        why = address + " is not an IPv4 or IPv6 address";
    if (!why.empty()) {
        problems.push_back(where + " = " + e.value + ": not a UDP port (1 to 65535) or ADDRESS:PORT: " + why);
        return;
    }
    // Address and port are replaced together, so a second listen line with a port alone also
    // clears the address of the first.
    axudp.listenAddress = address;
    axudp.listenPort = port;
}

} // namespace

std::string hostPortText(const std::string& host, std::uint16_t port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string AxudpSettings::listenText() const {
    return listenAddress.empty() ? std::to_string(listenPort) : hostPortText(listenAddress, listenPort);
}

// Apart from "unknown", these are the words that [engine] kind accepts, so the two lists have to
// change together. Agw is covered by the default case.
const char* engineKindName(EngineKind kind) {
    switch (kind) {
    case EngineKind::KissTcp: return "kiss-tcp";
    case EngineKind::KissSerial: return "kiss-serial";
    case EngineKind::Axudp: return "axudp";
    case EngineKind::Unknown: return "unknown";
    default: return "agw";
    }
}

// Works in two steps: the loop stores what can be judged line by line, and the part after it
// applies the rules that need the final engine kind. Problems are appended, with those found by
// the file reader first, and whatever problems is given already holding stays there.
NodeSettings readNodeSettings(const kiv::Settings& file, std::vector<std::string>& problems) {
    NodeSettings s;
    bool portGiven = false;
    // Remembers [kiss] txdelay for the link layer; -1 means that none was given. It is copied to
    // s.link.txDelay only at the end, when it is known whether a KISS TNC is in use.
    int txDelayForLink = -1;
    std::vector<kiv::SettingsEntry> axudpLines; // read once the kind is known
    for (const kiv::SettingsProblem& p : file.problems)
        problems.push_back("line " + std::to_string(p.line) + ": " + p.text);
    for (const kiv::SettingsEntry& e : file.entries) {
        const std::string where = "line " + std::to_string(e.line) + ": ";
        const std::string name = "[" + e.section + "] " + e.key;
        auto bad = [&](const char* why) { problems.push_back(where + name + " = " + e.value + ": " + why); };
        // A number from least to most for `field`, or the reason why not.
        auto number = [&](std::int32_t least, std::int32_t most, const char* why, auto& field) {
            // The field is written only when the value is in range. The cast goes to the field's
            // own type, so the limits passed in must fit it: 65535 is the most that the 16-bit
            // enginePort can hold. decltype of a reference parameter is a reference type, hence
            // remove_reference_t.
            std::int32_t v = 0;
            if (kiv::readSettingNumber(e.value, least, most, v))
                field = static_cast<std::remove_reference_t<decltype(field)>>(v);
            else
                bad(why);
        };
        // Unlike other settings, a bad kind does not keep the value before it: a valid line
        // followed by a misspelt one ends as Unknown, and a valid line after that sets the kind
        // again.
        if (e.section == "engine" && e.key == "kind") {
            std::string k;
            for (char c : e.value) k += static_cast<char>(kiv::asciiLower(c));
            if (k == "agw")
                s.engineKind = EngineKind::Agw;
            else if (k == "kiss-tcp")
                s.engineKind = EngineKind::KissTcp;
            else if (k == "kiss-serial")
                s.engineKind = EngineKind::KissSerial;
            else if (k == "axudp")
                s.engineKind = EngineKind::Axudp;
            else {
                // Talking AGW to a port that a typo meant for KISS (or the reverse) would fail
                // in ways that name no cause: no engine at all until the kind is one of them.
                s.engineKind = EngineKind::Unknown;
                bad("not a kind; the kinds are agw, kiss-tcp, kiss-serial and axudp: no engine is reached until it is one");
            }
        } else if ((e.section == "engine" && e.key == "listen") || e.section == "peers") {
            axudpLines.push_back(e);
        } else if (e.section == "engine" && e.key == "device") {
            if (e.value.empty())
                bad("a serial port name is needed (COM3)");
            else
                s.serialDevice = e.value;
        } else if (e.section == "engine" && e.key == "baud") {
            number(300, 921600, "not a serial speed from 300 to 921600", s.serialBaud);
        } else if (e.section == "engine" && e.key == "flow") {
            std::string f;
            for (char c : e.value) f += static_cast<char>(kiv::asciiLower(c));
            if (f == "none")
                s.serialFlowControl = false;
            else if (f == "rtscts")
                s.serialFlowControl = true;
            else
                bad("not none or rtscts");
        } else if (e.section == "kiss" && e.key == "txdelay") {
            number(0, 2550, "not a number of ms from 0 to 2550", s.kiss.txDelay);
            // Copied without asking whether the line was good: after a bad one s.kiss.txDelay
            // still holds -1 or the last valid value, and both are right here.
            txDelayForLink = s.kiss.txDelay;
        } else if (e.section == "kiss" && e.key == "persistence") {
            number(0, 255, "not a number from 0 to 255", s.kiss.persistence);
        } else if (e.section == "kiss" && e.key == "slottime") {
            number(0, 2550, "not a number of ms from 0 to 2550", s.kiss.slotTime);
        } else if (e.section == "kiss" && e.key == "txtail") {
            number(0, 2550, "not a number of ms from 0 to 2550", s.kiss.txTail);
        } else if (e.section == "kiss" && e.key == "fullduplex") {
            // The field has three states, -1 for not given, 0 and 1, so the answer goes through a
            // bool first. A bad value leaves -1, and then neither the TNC nor the link layer is
            // told anything.
            bool on = false;
            if (readBool(e.value, on))
                s.kiss.fullDuplex = on ? 1 : 0;
            else
                bad("not on or off");
        } else if (e.section == "link" && e.key == "radio_baud") {
            number(300, 115200, "not a bit rate from 300 to 115200", s.link.baud);
        } else if (e.section == "link" && e.key == "window") {
            number(1, 7, "not a number from 1 to 7", s.link.window);
        } else if (e.section == "link" && e.key == "window_v22") {
            number(1, 127, "not a number from 1 to 127", s.link.window128);
        } else if (e.section == "link" && e.key == "version") {
            std::string v;
            for (char c : e.value) v += static_cast<char>(kiv::asciiLower(c));
            if (v == "v2.0" || v == "2.0")
                s.link.allowV22 = false;
            else if (v == "v2.2" || v == "2.2")
                s.link.allowV22 = true;
            else
                bad("not v2.0 or v2.2");
        } else if (e.section == "link" && e.key == "paclen") {
            std::int32_t v = 0;
            if (kiv::readSettingNumber(e.value, 1, 256, v))
                s.link.maxInfo = static_cast<std::size_t>(v);
            else
                bad("not a number from 1 to 256");
        } else if (e.section == "link" && e.key == "retries") {
            number(1, 50, "not a number from 1 to 50", s.link.retries);
        } else if (e.section == "link" && e.key == "t1") {
            // Zero is a valid choice here, not a missing value: it asks for a time worked out from
            // the air times.
            std::int32_t v = 0;
            if (kiv::readSettingNumber(e.value, 0, 60000, v))
                s.link.t1 = v;
            else
                bad("not a number of ms from 0 (from the air times) to 60000");
        } else if (e.section == "link" && e.key == "t3") {
            // Written in seconds but kept in milliseconds, unlike t1, which is in milliseconds in
            // both places: 300 becomes 300000.
            std::int32_t v = 0;
            if (kiv::readSettingNumber(e.value, 10, 3600, v))
                s.link.t3 = static_cast<ax25link::Millis>(v) * 1000;
            else
                bad("not a number of seconds from 10 to 3600");
        } else if (e.section == "engine" && e.key == "host") {
            if (e.value.empty())
                bad("a host name or address is needed");
            else
                s.engineHost = e.value;
        } else if (e.section == "engine" && e.key == "port") {
            number(1, 65535, "not a TCP port (1 to 65535)", s.enginePort);
            portGiven = true;
        } else if (e.section == "node" && e.key == "callsigns") {
            // The result can be ignored, because readCalls has reported the bad callsigns itself
            // and left the former list in place.
            readCalls(e, where + name, s.callsigns, problems);
        } else if (e.section == "callsigns") {
            // The line is stored only when its port and all its callsigns are good; otherwise the
            // port keeps an earlier line's list or has no entry. Having no entry differs from
            // having an empty list: the first falls back to [node] callsigns, the second has no
            // calls of its own to answer for.
            std::int32_t nodePort = 0;
            std::vector<std::string> calls;
            if (!kiv::readSettingNumber(e.key, 0, 255, nodePort))
                problems.push_back(where + "[callsigns] " + e.key + ": not a node port (0 to 255)");
            else if (readCalls(e, where + name, calls, problems))
                s.portCallsigns[nodePort] = calls;
        } else if (namedEngineSection(e.section) || (e.section == "ports" && namesAnEngine(e.value))) {
            // the engines' layout, read by readEngineLayout
        } else if (e.section == "node" && e.key == "free_buffers") {
            number(0, 1000000, "not a number from 0 to 1000000", s.freeBuffers);
        } else if (e.section == "node" && e.key == "streams") {
            number(1, 254, "not a number from 1 to 254", s.streams);
        } else if (e.section == "node" && e.key == "connect_timeout") {
            number(5, 3600, "not a number of seconds from 5 to 3600", s.connectTimeout);
        } else if (e.section == "node" && e.key == "spare_links") {
            number(0, 10000, "not a number from 0 to 10000", s.spareLinks);
        } else if (e.section == "engine" && e.key == "outbox_kib") {
            number(8, 65536, "not a number from 8 to 65536", s.outboxKib);
        } else if (e.section == "log" && e.key == "max_kib") {
            number(16, 1048576, "not a number from 16 to 1048576", s.logMaxKib);
        } else if (e.section == "ports") {
            // Values that name an engine were taken by the layout branch above, which must stay
            // ahead of this one or "vhf" would be reported as a bad AGW port. "3 = 2" maps node
            // port 3 to AGW port 2. A single stored line is enough to replace the N-1 rule for all
            // node ports, as agwPortOf shows.
            std::int32_t nodePort = 0, agwPort = 0;
            if (!kiv::readSettingNumber(e.key, 0, 255, nodePort))
                problems.push_back(where + "[ports] " + e.key + ": not a node port (0 to 255)");
            else if (!kiv::readSettingNumber(e.value, 0, 255, agwPort))
                bad("not an AGW port (0 to 255)");
            else
                s.ports[nodePort] = agwPort;
        } else if (e.section == "log" && e.key == "file") {
            // An empty value is taken as it is and means no log, whereas an empty host or device
            // is a problem.
            s.logFile = e.value;
        } else if (e.section == "log" && e.key == "data") {
            // The field can be handed over directly, since readBool leaves it alone when the text
            // is not understood.
            if (!readBool(e.value, s.logData)) bad("not on or off");
        } else {
            problems.push_back(where + name + ": unknown setting");
        }
    }
    const bool axudp = s.engineKind == EngineKind::Axudp;
    // Lines kept back from the first pass are handled in file order, so among listen lines or
    // peers of one name the last good one still wins. Under any other kind, Unknown included, each
    // of them is reported and none is used.
    for (const kiv::SettingsEntry& e : axudpLines) {
        const std::string where = "line " + std::to_string(e.line) + ": [" + e.section + "] " + e.key;
        if (!axudp)
            problems.push_back(where + (e.section == "peers" ? ": peers are for kind axudp only" : ": for kind axudp only"));
        else if (e.section == "peers")
            readPeer(e, s.axudp, problems);
        else
            readListen(e, where, s.axudp, problems);
    }
    if (axudp) {
        // No radio: nothing keys up, and both ends send at once.
        s.link.txDelay = 0;
        s.link.fullDuplex = true;
        // Zero can only mean that no valid listen line was read, because readHostPort accepts no
        // port below 1.
        if (s.axudp.listenPort == 0)
            problems.push_back("[engine] kind = axudp needs listen (the UDP port): the engine is not run");
        if (s.axudp.peers.empty()) problems.push_back("[peers] names no peer: no frame can go out");
    }
    if (s.engineKind == EngineKind::KissTcp || s.engineKind == EngineKind::KissSerial || axudp) {
        // A software TNC's KISS port is 8001 unless told otherwise (Dire Wolf's KISSPORT).
        if (!portGiven) s.enginePort = 8001;
        if (s.engineKind == EngineKind::KissSerial && s.serialDevice.empty())
            problems.push_back("[engine] kind = kiss-serial needs device (COM3): no TNC is opened");
        // AXUDP has no port number to choose with, so it has just port 0; KISS carries the port in
        // four bits, which gives 0 to 15.
        const int highest = axudp ? 0 : 15;
        // The step forward is left out of the loop head because erase already returns the next
        // entry; advancing after it as well would skip one. With kind axudp, "1 = 0" stays and "2
        // = 1" is dropped.
        for (auto it = s.ports.begin(); it != s.ports.end();) {
            if (it->second > highest) {
                problems.push_back("[ports] " + std::to_string(it->first) + " = " + std::to_string(it->second) +
                                   (axudp ? ": an AXUDP engine has port 0 only" : ": a KISS port is 0 to 15") +
                                   "; node port left out");
                it = s.ports.erase(it);
            } else {
                ++it;
            }
        }
        // The link layer has to reckon with the same keying delay and duplex mode that the TNC is
        // told to use. AXUDP is left out so that the zero delay and full duplex set above survive
        // a [kiss] section in the file.
        if (txDelayForLink >= 0 && !axudp) s.link.txDelay = txDelayForLink;
        if (s.kiss.fullDuplex >= 0 && !axudp) s.link.fullDuplex = s.kiss.fullDuplex == 1;
    }
    return s;
}

std::vector<std::string> settingsChanges(const NodeSettings& a, const NodeSettings& b) {
    std::vector<std::string> out;
    // Both sides are compared as text, including wordings such as "(none)", so two states that are
    // to show up as a change need different texts.
    auto note = [&](const char* name, const std::string& x, const std::string& y) {
        if (x != y) out.push_back(std::string(name) + ": " + x + " -> " + y);
    };
    // The order counts: the same calls in another order are a change, as the first one is also the
    // node's own call.
    auto calls = [](const std::vector<std::string>& c) {
        std::string t;
        for (const std::string& x : c) t += (t.empty() ? "" : " ") + x;
        return t.empty() ? std::string("(none)") : t;
    };
    // The map is sorted by node port, so moving lines about in the file makes no difference. The
    // text for an empty map names the rule that then applies.
    auto ports = [](const std::map<int, int>& p) {
        std::string t;
        for (const auto& x : p) t += (t.empty() ? "" : " ") + std::to_string(x.first) + "=" + std::to_string(x.second);
        return t.empty() ? std::string("(node port N = AGW port N-1)") : t;
    };
    using std::to_string;
    note("[engine] kind", engineKindName(a.engineKind), engineKindName(b.engineKind));
    note("[engine] device", a.serialDevice, b.serialDevice);
    note("[engine] baud", to_string(a.serialBaud), to_string(b.serialBaud));
    note("[engine] host", a.engineHost, b.engineHost);
    note("[engine] port", to_string(a.enginePort), to_string(b.enginePort));
    note("[engine] outbox_kib", to_string(a.outboxKib), to_string(b.outboxKib));
    note("[node] callsigns", calls(a.callsigns), calls(b.callsigns));
    // Walks the whole range of keys that readNodeSettings accepts instead of either map, and so
    // finds entries added, removed and altered alike. A removed list shows as its calls -> ([node]
    // callsigns), while an entry with an empty list shows as (none).
    for (int port = 0; port <= 255; ++port) {
        auto x = a.portCallsigns.find(port), y = b.portCallsigns.find(port);
        const std::string before = x == a.portCallsigns.end() ? "([node] callsigns)" : calls(x->second);
        const std::string after = y == b.portCallsigns.end() ? "([node] callsigns)" : calls(y->second);
        // The temporary string behind c_str() lives until the call is over, and note copies the
        // name, so no pointer outlives it.
        note(("[callsigns] " + std::to_string(port)).c_str(), before, after);
    }
    note("[node] free_buffers", to_string(a.freeBuffers), to_string(b.freeBuffers));
    note("[node] streams", to_string(a.streams), to_string(b.streams));
    note("[node] connect_timeout", to_string(a.connectTimeout), to_string(b.connectTimeout));
    note("[node] spare_links", to_string(a.spareLinks), to_string(b.spareLinks));
    note("[ports]", ports(a.ports), ports(b.ports));
    note("[log] file", a.logFile, b.logFile);
    note("[log] data", a.logData ? "on" : "off", b.logData ? "on" : "off");
    note("[log] max_kib", to_string(a.logMaxKib), to_string(b.logMaxKib));
    return out;
}

int agwPortOf(const NodeSettings& settings, int nodePort) {
    // Without a map, node ports 1 to 256 become 0 to 255, and 0 or 257 gives -1. With a map, a
    // node port that is not in it gives -1; there is no return to the N-1 rule.
    if (settings.ports.empty()) return nodePort >= 1 && nodePort <= 256 ? nodePort - 1 : -1;
    auto it = settings.ports.find(nodePort);
    return it == settings.ports.end() ? -1 : it->second;
}

int nodePortOf(const NodeSettings& settings, int agwPort) {
    if (settings.ports.empty()) return agwPort + 1;
    // Entries come in ascending order of node port, so the first match is the lowest. With 3=2 and
    // 5=2, AGW port 2 is reported as 3. An AGW port that is not mapped still gets a number, 7
    // becoming 8, so the answer need not be a node port that agwPortOf knows.
    for (const auto& p : settings.ports)
        if (p.second == agwPort) return p.first;
    return agwPort + 1;
}

int defaultNodePort(const NodeSettings& settings) {
    // The test for an empty map also protects the line below, where begin() needs an entry. With
    // 2=0 and 5=1 the answer is 2.
    if (settings.ports.empty() || settings.ports.count(1)) return 1;
    return settings.ports.begin()->first;
}

} // namespace agw
