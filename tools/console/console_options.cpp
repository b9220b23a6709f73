#include "tools/console/console_options.h"

#include "tools/console/text_util.h"

namespace kivconsole {

const char* const kUsage[] = {
    "usage: kivconsole [options]",
    "  --driver FILE      driver DLL to load (default ipgate.dll beside kivconsole.exe)",
    "  --host-port N      host port number given to the driver, 0..32767 (default 1)",
    "  --tcp-port N       TCP port for the telnet driver, 1..65535 (default 2323)",
    "  --channels N       number of channels, 0..250 (default 4)",
    "  --callsign CALL    the port's callsign, at most 9 characters (default N0CALL)",
    "  --node-port N      node port for UI frames (zel), 0..127 (default 1)",
    "  --users FILE       users file: CALLSIGN PASSWORD [rw|ro] per line (default users.txt)",
    "  --monitor 0|1      monitor switch set after each open (zel), default 1",
    "  --sim-demo MS      demo of the simulated node library (zel), a frame every MS ms, 100..60000",
    "  --help             this text",
    "Type help at the console for its commands; end of input or quit leaves.",
    nullptr};

namespace {

bool validCallsign(const std::string& call) {
    if (call.empty() || call.size() > 9) return false;
    for (char c : call)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/'))
            return false;
    return true;
}

struct NumberOption {
    const char* name;
    int32_t ConsoleOptions::*field;
    long low, high;
};
const NumberOption kNumbers[] = {{"--host-port", &ConsoleOptions::hostPort, 0, 32767},
                                 {"--tcp-port", &ConsoleOptions::tcpPort, 1, 65535},
                                 {"--channels", &ConsoleOptions::channels, 0, 250},
                                 {"--node-port", &ConsoleOptions::nodePort, 0, 127},
                                 {"--sim-demo", &ConsoleOptions::simDemoMs, 100, 60000}};

} // namespace

OptionsResult parseOptions(const std::vector<std::string>& args) {
    OptionsResult r;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool hasValue = false;
        std::size_t eq = name.find('=');
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (name == "--help" || name == "-h" || name == "/?") {
            r.options.help = true;
            continue;
        }
        bool known = name == "--driver" || name == "--callsign" || name == "--users" || name == "--monitor";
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
            value = args[++i];
        }
        bool good = true;
        if (name == "--driver") {
            good = !value.empty();
            r.options.driver = value;
        } else if (name == "--users") {
            good = !value.empty();
            r.options.usersFile = value;
        } else if (name == "--callsign") {
            good = validCallsign(value);
            r.options.callsign = toUpper(value);
        } else if (name == "--monitor") {
            good = value == "0" || value == "1";
            r.options.monitor = value == "1";
        } else {
            for (const NumberOption& n : kNumbers) {
                if (name != n.name) continue;
                long v = 0;
                good = parseInt(value, n.low, n.high, &v);
                if (good) r.options.*(n.field) = static_cast<int32_t>(v);
                if (!good) {
                    r.error = "option " + name + " takes a number from " + std::to_string(n.low) + " to " +
                              std::to_string(n.high);
                    return r;
                }
            }
        }
        if (!good) {
            if (name == "--callsign")
                r.error = "option --callsign takes 1 to 9 letters, digits, '-' or '/'";
            else if (name == "--monitor")
                r.error = "option --monitor takes 0 or 1";
            else
                r.error = "option " + name + " needs a value";
            return r;
        }
    }
    r.ok = true;
    return r;
}

} // namespace kivconsole
