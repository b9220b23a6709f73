// The console's command line. Every option has a default:
//   --driver FILE      driver DLL to load                         ipgate.dll (beside kivconsole.exe)
//   --host-port N      host port number given to the driver       1      (0..32767)
//   --tcp-port N       TCP port the telnet driver listens on      2323   (1..65535)
//   --channels N       number of channels                         4      (0..250)
//   --callsign CALL    the port's callsign                        N0CALL (1..9 letters, digits, '-', '/');
//                      --agw refuses to start without one of the operator's own
//   --node-port N      node port for UI frames (zel)              1      (0..127)
//   --users FILE       users file for logins                      users.txt (in the current folder)
//   --monitor 0|1      monitor switch set after each open (zel)   1
//   --sim-demo MS      before the first open, turn on the demo of the simulated node library
//                      (tools/zel32sim's zel32.dll): a frame every MS ms (100..60000)   0 = off
//   --agw HOST:PORT    run zel.dll over the node library (agw/zel32.dll beside kivconsole.exe)
//                      on the AGW packet engine at HOST:PORT; implies --driver zel.dll      off
//   --agw-folder DIR   where the console puts copies of zel.dll and that library with their
//                      settings (zel32.ini) and log (zel32.log)        agw-PORT beside kivconsole.exe
//   --kiss HOST:PORT   the same library on a KISS TNC: its KISS port on TCP ...            off
//   --kiss COMn        ... or a serial port (COM1 to COM256)
//   --kiss-baud N      the serial port's speed (--kiss COMn only)        9600   (300..921600)
//   --kiss-folder DIR  as --agw-folder, for --kiss                      kiss-PORT or kiss-COMn
//   Over an engine or a TNC the station goes on air: --callsign must be the operator's own.
//   --help             the usage text
// Options take their value as the next word or after '=' (--tcp-port=2323).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kivconsole {

// What the node library runs on when the console makes its folder (--agw, --kiss).
enum class NodeEngine { None, Agw, KissTcp, KissSerial };

struct ConsoleOptions {
    std::string driver = "ipgate.dll";
    int32_t hostPort = 1;
    int32_t tcpPort = 2323;
    int32_t channels = 4;
    std::string callsign = "N0CALL";
    int32_t nodePort = 1;
    std::string usersFile = "users.txt";
    bool monitor = true;
    int32_t simDemoMs = 0; // 0: leave the node library as it is
    NodeEngine engine = NodeEngine::None;
    std::string engineHost;    // Agw, KissTcp
    int32_t enginePort = 0;
    std::string serialDevice;  // KissSerial: COM3
    int32_t serialBaud = 9600; // KissSerial
    std::string engineFolder;  // --agw-folder, --kiss-folder; empty: the default
    bool help = false;
};

struct OptionsResult {
    bool ok = false;
    ConsoleOptions options;
    std::string error; // one line
};

// `args` are the words after the program's name.
OptionsResult parseOptions(const std::vector<std::string>& args);

extern const char* const kUsage[]; // the usage text, one line per entry, ended by nullptr

} // namespace kivconsole
