/*
 * Builds the node library's settings text from the console's options and reads back two facts from
 * such a text: whether the console wrote it and which log it names. The same choice of engine also
 * decides the folder name and the description. kMark ties writer and reader together, so both use
 * the one constant.
 */
#include "tools/console/node_engine_settings.h"

#include "framework/settings_file.h"

namespace kivconsole {

namespace {
// The first line of every zel32.ini the console writes. Older consoles wrote "; Written by
// kivconsole --agw each time it starts."; the shared start is the mark.
const char kMark[] = "; Written by kivconsole";
} // namespace

std::string nodeSettingsText(const ConsoleOptions& options) {
    std::string engine;
    switch (options.engine) {
    case NodeEngine::KissTcp:
        engine = "kind = kiss-tcp\r\nhost = " + options.engineHost + "\r\nport = " + std::to_string(options.enginePort);
        break;
    case NodeEngine::KissSerial:
        engine = "kind = kiss-serial\r\ndevice = " + options.serialDevice +
                 "\r\nbaud = " + std::to_string(options.serialBaud);
        break;
    // Takes every engine without a case of its own; the section then has no kind line.
    default: engine = "host = " + options.engineHost + "\r\nport = " + std::to_string(options.enginePort);
    }
    // The mark has to be the very first bytes, because isConsolesSettings looks nowhere else.
    return std::string(kMark) + " each time it starts; delete this line to keep your own changes.\r\n" +
           "[engine]\r\n" + engine + "\r\n\r\n[node]\r\ncallsigns = " + options.callsign + "\r\n\r\n[log]\r\nfile = " +
           kNodeLogFile + "\r\n";
}

bool isConsolesSettings(const std::string& text) { return text.compare(0, sizeof kMark - 1, kMark) == 0; }

std::string nodeLogFileName(const std::string& settingsText) {
    std::string name = kNodeLogFile;
    // The last file entry in [log] wins, and an empty value replaces the default too, so the
    // result can be empty.
    for (const kiv::SettingsEntry& e : kiv::parseSettings(settingsText).entries)
        if (e.section == "log" && e.key == "file") name = e.value;
    return name;
}

std::string defaultNodeFolderName(const ConsoleOptions& options) {
    switch (options.engine) {
    case NodeEngine::KissTcp: return "kiss-" + std::to_string(options.enginePort);
    // The device name stands in for a port number here: COM7 gives "kiss-COM7".
    case NodeEngine::KissSerial: return "kiss-" + options.serialDevice;
    default: return "agw-" + std::to_string(options.enginePort);
    }
}

std::string engineDescription(const ConsoleOptions& options) {
    switch (options.engine) {
    case NodeEngine::KissTcp: return "KISS TNC " + options.engineHost + ":" + std::to_string(options.enginePort);
    case NodeEngine::KissSerial:
        return "KISS TNC on " + options.serialDevice + " at " + std::to_string(options.serialBaud) + " baud";
    default: return "AGW engine " + options.engineHost + ":" + std::to_string(options.enginePort);
    }
}

} // namespace kivconsole
