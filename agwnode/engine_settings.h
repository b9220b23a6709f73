// The engines below the node and the node ports on them, read from zel32.ini (see
// zel32.ini.example). A station with one engine writes it as today, in [engine], [kiss] and
// [link]; one with several names each, and [ports] puts every node port on an engine's port:
//
//   [ports]
//   1 = vhf         ; node port 1 is port 0 of engine vhf
//   2 = hf 1        ; node port 2 is port 1 of engine hf
//   [engine vhf]    ; kind and its keys as in [engine]
//   [kiss vhf]      ; the TNC's parameters, as in [kiss]
//   [link vhf]      ; our link layer on it, as in [link]
//   [engine inet]
//   kind = axudp
//   listen = 10093  ; the UDP port, optionally ADDRESS:PORT
//   [peers inet]
//   N0GAT = gw.example.net:10093
//   default = 192.0.2.7:10093
//
// An engine's name is 1 to 16 letters, digits, - or _, not digits alone ("2m" is one); its
// section holds at least its kind. The unnamed [engine] is an engine too: a [ports] value that
// is a bare number ("1 = 0") names its port. With it alone and no [ports] lines, node port N is
// its port N-1, as always.
// The keys of each engine are read by readNodeSettings, so that [engine NAME] takes exactly
// what [engine] takes; [node] and [log] are not read here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agwnode/node_settings.h"
#include "framework/settings_file.h"

namespace agw {

struct EngineSettings {
    std::string name; // lower case as the reader gives it; empty for the unnamed [engine]
    EngineKind kind = EngineKind::Agw;
    std::string host = "127.0.0.1";
    std::uint16_t port = 8000;
    std::string serialDevice;
    std::int32_t serialBaud = 9600;
    bool serialFlowControl = false;
    std::int32_t outboxKib = 64;
    KissParameters kiss;
    ax25link::LinkSettings link;
    AxudpSettings axudp;

    // "engine vhf", or "engine" for the unnamed one, for the log.
    std::string label() const;
};

// A node port's place: an engine (its index in EngineLayout::engines) and that engine's port.
struct PortPlace {
    std::size_t engine = 0;
    int enginePort = 0;
    bool operator==(const PortPlace& o) const { return engine == o.engine && enginePort == o.enginePort; }
    bool operator!=(const PortPlace& o) const { return !(*this == o); }
};

struct EngineLayout {
    std::vector<EngineSettings> engines;  // in the order the file first names them
    std::map<int, PortPlace> ports;       // from [ports]
    bool portsByNumber = false;           // no [ports] lines: node port N is port N-1 of engines[0]
};

// The highest port an engine of the kind has: an AGW engine's 255, a KISS TNC's 15, AXUDP's 0.
int highestEnginePort(EngineKind kind);

// Reads the engines and [ports]; what is wrong goes to problems (with its line) and is left out
// or keeps its default. Lines the reader could not split are left to readNodeSettings to report.
EngineLayout readEngineLayout(const kiv::Settings& file, std::vector<std::string>& problems);

// The layout of one unnamed engine with the engine keys and [ports] of settings, as a file
// without named engines reads.
EngineLayout oneEngineLayout(const NodeSettings& settings);
// The settings one engine's connection runs with: the node's, with that engine's keys and, in
// ports, the node ports on it (node port -> the engine's port).
NodeSettings engineNodeSettings(const NodeSettings& node, const EngineLayout& layout, std::size_t engine);

// Where a node port is; false when the node port does not exist.
bool placeOfNodePort(const EngineLayout& layout, int nodePort, PortPlace& place);
// The node port that an engine's port is reported as (the lowest one on it); -1: none.
int nodePortAt(const EngineLayout& layout, std::size_t engine, int enginePort);

} // namespace agw
