// The node library's settings, read from zel32.ini beside the library (see zel32.ini.example).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ax25link/link_layer.h"
#include "axudp/axudp_peers.h"
#include "framework/settings_file.h"

namespace agw {

// What lies below the node: an AGW packet engine, or a KISS TNC on TCP or a serial port, or AX.25
// over UDP to internet peers (then the library runs the AX.25 connected mode itself).
// Unknown: [engine] kind names none of these; no engine is reached until it does.
enum class EngineKind { Agw, KissTcp, KissSerial, Axudp, Unknown };
const char* engineKindName(EngineKind kind);

// The TNC's parameters, sent as KISS commands when the connection comes up; -1: not sent.
struct KissParameters {
    int txDelay = -1;     // ms (sent in units of 10 ms)
    int persistence = -1; // 0 to 255
    int slotTime = -1;    // ms
    int txTail = -1;      // ms
    int fullDuplex = -1;  // 0 or 1
};

// Kind axudp: the UDP port we listen on and the peers we exchange datagrams with. Without an
// address the port takes datagrams of both IP versions; 0.0.0.0 takes IPv4 alone, :: IPv6 alone.
struct AxudpSettings {
    std::string listenAddress;     // an IPv4 or IPv6 address (without brackets); empty: every interface
    std::uint16_t listenPort = 0;  // 0: not given (the engine cannot run)
    std::vector<axudp::PeerSetting> peers;

    // "10093", "127.0.0.1:10093" or "[::1]:10093", as the settings write it.
    std::string listenText() const;
};

// A host and a port as the settings write them: "gw.example.net:10093", "[2001:db8::1]:10093".
std::string hostPortText(const std::string& host, std::uint16_t port);

struct NodeSettings {
    EngineKind engineKind = EngineKind::Agw;
    std::string engineHost = "127.0.0.1";
    std::uint16_t enginePort = 8000;
    std::vector<std::string> callsigns; // normal form; the first is also the node's own call
    // [callsigns]: a node port listed takes incoming links for its calls instead of callsigns.
    std::map<int, std::vector<std::string>> portCallsigns;
    std::int32_t freeBuffers = 500;
    int streams = 32;                  // stream numbers 1 to streams
    std::map<int, int> ports;          // node port -> AGW port; empty: node port N is AGW port N-1
    std::string logFile = "zel32.log"; // relative names lie beside the library; empty: no log
    bool logData = false;              // data bytes in the log
    std::int32_t logMaxKib = 1024;     // then zel32.log becomes zel32.log.1 and a new one starts
    std::int32_t connectTimeout = 60;  // seconds from a connect to its outcome (the engine's own: ~49 s)
    std::int32_t spareLinks = 32;      // links held by no stream (busy callers, links being ended)
    std::int32_t outboxKib = 64;       // frames waiting for the engine to read them
    // KISS kinds only.
    std::string serialDevice;          // kiss-serial: COM3
    std::int32_t serialBaud = 9600;    // 8N1
    bool serialFlowControl = false;    // RTS/CTS
    KissParameters kiss;
    ax25link::LinkSettings link;       // window, N1, N2, T1, T3 and the radio's bit rate
    AxudpSettings axudp;               // axudp only: [engine] listen and [peers]
};

// What differs between two sets of settings, one line each ("[node] streams: 32 -> 8").
std::vector<std::string> settingsChanges(const NodeSettings& before, const NodeSettings& after);

// Checks the entries; what is wrong is described in problems (with its line) and leaves the
// default in place.
NodeSettings readNodeSettings(const kiv::Settings& file, std::vector<std::string>& problems);

// The AGW port of a node port, or -1 when the node port is not mapped.
int agwPortOf(const NodeSettings& settings, int nodePort);
// The node port that an AGW port is reported as (the lowest one mapped to it).
int nodePortOf(const NodeSettings& settings, int agwPort);
// The node port that connects made without a port number use: 1, or the lowest mapped.
int defaultNodePort(const NodeSettings& settings);

} // namespace agw
