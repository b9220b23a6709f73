/*
 * Turns the words of the command line into a ConsoleOptions, or into one line of error text.
 * parseOptions goes through the words once, checks each value as it meets it and returns at the
 * first bad one. The small checkers above it handle callsigns, serial port names and HOST:PORT,
 * while plain numbers go through a table. Rules that tie an engine to its folder, speed, callsign
 * and demo wait until the loop is over, so the order of the options does not matter to them.
 */
#include "tools/console/console_options.h"

#include "tools/console/text_util.h"

namespace kivconsole {

// Ranges and defaults are plain text here. Nothing ties them to kNumbers or to the initialisers in
// ConsoleOptions, so a changed limit has to be changed in each place.
const char* const kUsage[] = {
    "usage: kivconsole [options]",
    "  --driver FILE      driver DLL to load (default ipgate.dll beside kivconsole.exe)",
    "  --host-port N      host port number given to the driver, 0..32767 (default 1)",
    "  --tcp-port N       TCP port for the telnet driver, 1..65535 (default 2323)",
    "  --channels N       number of channels, 0..250 (default 4)",
    "  --callsign CALL    the port's callsign, at most 9 characters (default N0CALL; --agw needs your own)",
    "  --node-port N      node port for UI frames (zel), 0..127 (default 1)",
    "  --users FILE       users file: CALLSIGN PASSWORD [rw|ro] per line (default users.txt)",
    "  --monitor 0|1      monitor switch set after each open (zel), default 1",
    "  --sim-demo MS      demo of the simulated node library (zel), a frame every MS ms, 100..60000",
    "  --agw HOST:PORT    zel.dll over the node library (agw\\zel32.dll) on the AGW engine at HOST:PORT",
    "  --agw-folder DIR   folder for that library's copies, settings and log (default agw-PORT)",
    "  --kiss HOST:PORT   zel.dll over the same library on the KISS TNC at HOST:PORT (TCP) ...",
    "  --kiss COMn        ... or on the serial port COMn",
    "  --kiss-baud N      the serial port's speed, 300..921600 (default 9600)",
    "  --kiss-folder DIR  folder for the library's copies, settings and log (default kiss-PORT, kiss-COMn)",
    "  --help             this text",
    "Type help at the console for its commands; end of input or quit leaves.",
    nullptr};

namespace {

// Checks length and characters only. Lower case passes because parseOptions raises the call to
// capitals when it stores it.
bool validCallsign(const std::string& call) {
    if (call.empty() || call.size() > 9) return false;
    for (char c : call)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/'))
            return false;
    return true;
}

// N0CALL, with or without an SSID: the stand-in call that belongs to nobody.
bool isPlaceholderCall(const std::string& call) { return call.compare(0, call.find('-'), "N0CALL") == 0; }

// COM1 to COM256, any case: a serial port rather than a host.
bool parseSerialDevice(const std::string& text, std::string* device) {
    // Four characters are the least that leave a digit after COM.
    if (text.size() < 4 || toUpper(text.substr(0, 3)) != "COM") return false;
    // The device name is rebuilt from the number, and only after the range check: "com3" gives
    // "COM3", while "COM300" returns false and leaves *device alone.
    long n = 0;
    if (!parseInt(text.substr(3), 1, 256, &n)) return false;
    *device = "COM" + std::to_string(n);
    return true;
}

// HOST:PORT with a host name or address of letters, digits, '.', '-' and a port 1..65535.
bool parseEngine(const std::string& text, std::string* host, int32_t* port) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = text[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    }
    // Both outputs are written only once the port has passed, so a failed call changes neither.
    long v = 0;
    if (!parseInt(text.substr(colon + 1), 1, 65535, &v)) return false;
    *host = text.substr(0, colon);
    *port = static_cast<int32_t>(v);
    return true;
}

// The member pointer lets a single loop in parseOptions store into whichever int32_t field a row
// names.
struct NumberOption {
    const char* name;
    int32_t ConsoleOptions::*field;
    long low, high;
};
// A row is enough for an option to be recognised, range checked and stored. Limits must fit
// int32_t, since the parsed long is cast to it. As --sim-demo starts at 100, its off value 0 can
// only be the default.
const NumberOption kNumbers[] = {{"--host-port", &ConsoleOptions::hostPort, 0, 32767},
                                 {"--tcp-port", &ConsoleOptions::tcpPort, 1, 65535},
                                 {"--channels", &ConsoleOptions::channels, 0, 250},
                                 {"--node-port", &ConsoleOptions::nodePort, 0, 127},
                                 {"--sim-demo", &ConsoleOptions::simDemoMs, 100, 60000},
                                 {"--kiss-baud", &ConsoleOptions::serialBaud, 300, 921600}};

// KissTcp and KissSerial share one option name. None would also come out as --kiss, so callers
// rule it out first.
const char* engineOption(NodeEngine engine) { return engine == NodeEngine::Agw ? "--agw" : "--kiss"; }

} // namespace

// The ok flag stays false until the last step. After an error the options may be partly filled in.
OptionsResult parseOptions(const std::vector<std::string>& args) {
    OptionsResult r;
    bool driverGiven = false, callsignGiven = false, baudGiven = false;
    std::string folderOption; // the folder option given, if any
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool hasValue = false;
        std::size_t eq = name.find('=');
        // Only the first '=' separates: "--users=a=b.txt" gives the value "a=b.txt". With
        // "--users=" the value is empty but counts as given, so the next word is not consumed.
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        // Handled before a value is fetched, as help takes none. Parsing goes on, so a bad option
        // after --help still ends in an error.
        if (name == "--help" || name == "-h" || name == "/?") {
            r.options.help = true;
            continue;
        }
        // A name listed here needs its own branch below. Without one it would reach the number
        // loop, match no row and be accepted without effect.
        bool known = name == "--driver" || name == "--callsign" || name == "--users" || name == "--monitor" ||
                     name == "--agw" || name == "--agw-folder" || name == "--kiss" || name == "--kiss-folder";
        for (const NumberOption& n : kNumbers) known = known || name == n.name;
        if (!known) {
            r.error = "unknown option " + escapeText(args[i]) + " (kivconsole --help lists the options)";
            return r;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                r.error = "option " + name + " needs a value";
                return r;
            }
            // The next word is taken whatever it looks like, even if it starts with "--";
            // advancing i keeps it from being read as an option.
            value = args[++i];
        }
        bool good = true;
        if (name == "--driver") {
            good = !value.empty();
            r.options.driver = value;
            driverGiven = true;
        } else if (name == "--agw" || name == "--kiss") {
            const NodeEngine engine = name == "--agw" ? NodeEngine::Agw : NodeEngine::KissTcp;
            // Comparing option names rather than engines lets --kiss be repeated, even from a
            // serial port to TCP; the later one wins.
            if (r.options.engine != NodeEngine::None && engineOption(r.options.engine) != name) {
                r.error = "options --agw and --kiss exclude each other (one engine at a time)";
                return r;
            }
            r.options.engine = engine;
            // Clears the device of an earlier --kiss COMn, which would otherwise remain beside a
            // TCP engine.
            r.options.serialDevice.clear();
            if (engine == NodeEngine::KissTcp && parseSerialDevice(value, &r.options.serialDevice))
                r.options.engine = NodeEngine::KissSerial;
            else
                good = parseEngine(value, &r.options.engineHost, &r.options.enginePort);
        } else if (name == "--agw-folder" || name == "--kiss-folder") {
            good = !value.empty();
            r.options.engineFolder = value;
            folderOption = name;
        } else if (name == "--users") {
            good = !value.empty();
            r.options.usersFile = value;
        } else if (name == "--callsign") {
            good = validCallsign(value);
            // Capitals matter later: isPlaceholderCall compares with "N0CALL", so "n0call-5" is
            // caught too.
            r.options.callsign = toUpper(value);
            callsignGiven = true;
        } else if (name == "--monitor") {
            good = value == "0" || value == "1";
            r.options.monitor = value == "1";
        } else {
            for (const NumberOption& n : kNumbers) {
                if (name != n.name) continue;
                long v = 0;
                good = parseInt(value, n.low, n.high, &v);
                if (good) r.options.*(n.field) = static_cast<int32_t>(v);
                baudGiven = baudGiven || name == "--kiss-baud";
                if (!good) {
                    r.error = "option " + name + " takes a number from " + std::to_string(n.low) + " to " +
                              std::to_string(n.high);
                    return r;
                }
            }
        }
        // The final branch serves the options whose only check is for an empty value, such as
        // "--driver=".
        if (!good) {
            if (name == "--callsign")
                r.error = "option --callsign takes 1 to 9 letters, digits, '-' or '/'";
            else if (name == "--monitor")
                r.error = "option --monitor takes 0 or 1";
            else if (name == "--agw")
                r.error = "option --agw takes HOST:PORT, e.g. 127.0.0.1:8000";
            else if (name == "--kiss")
                r.error = "option --kiss takes HOST:PORT (a TNC's KISS port on TCP, e.g. 127.0.0.1:8001) or a "
                          "serial port COM1 to COM256";
            else
                r.error = "option " + name + " needs a value";
            return r;
        }
    }
    const bool engine = r.options.engine != NodeEngine::None;
    if (engine && r.options.simDemoMs > 0) {
        r.error = std::string("options ") + engineOption(r.options.engine) +
                  " and --sim-demo exclude each other (the demo is the simulated node library's)";
        return r;
    }
    // The folder option must carry the chosen engine's name. The error drops the 7 characters of
    // "-folder": --agw-folder used with --kiss reports that it goes with --agw.
    if (!folderOption.empty() && (!engine || folderOption != std::string(engineOption(r.options.engine)) + "-folder")) {
        r.error = "option " + folderOption + " goes with " + folderOption.substr(0, folderOption.size() - 7);
        return r;
    }
    if (baudGiven && r.options.engine != NodeEngine::KissSerial) {
        r.error = "option --kiss-baud goes with --kiss COMn";
        return r;
    }
    // Over an engine or a TNC the callsign goes on air: it must be the operator's own.
    if (engine && (!callsignGiven || isPlaceholderCall(r.options.callsign))) {
        r.error = std::string("option ") + engineOption(r.options.engine) +
                  " needs --callsign with your own call: the " +
                  (r.options.engine == NodeEngine::Agw ? "engine's" : "TNC's") + " station goes on air with it";
        return r;
    }
    // A driver named explicitly is kept even with an engine.
    if (engine && !driverGiven) r.options.driver = "zel.dll";
    r.ok = true;
    return r;
}

} // namespace kivconsole
