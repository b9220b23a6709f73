// Opening and closing the node port, the streams of its channels and its two parameters.
#include "zel/node_port.h"

#include <cstring>
#include <type_traits>

#include "framework/ascii_text.h"
#include "framework/event_queue.h"
#include "framework/library_events.h"
#include "framework/port_registry.h"
#include "framework/records.h"
#include "platform/node_window.h"
#include "zel/node_commands.h"
#include "zel/node_events.h"
#include "zel/node_library.h"

namespace zel {

namespace {

// The window and timer of the last opening go with the port: nothing may tick into the
// library once it is unloaded, and a new opening makes them afresh.
void releaseHiddenWindow() {
    NodeDriverGlobals& g = nodeGlobals();
    if (!g.hiddenWindow) return;
    plat::stopWindowTimer(g.hiddenWindow, kPollTimerId);
    plat::releaseNodeWindow(g.hiddenWindow);
    plat::unregisterNodeWindowClass(kiv::libraryModule(), kWindowClassName);
    g.hiddenWindow = nullptr;
}

// A channel record and its stream: found, registered and tied to the hidden window.
void setUpChannel(kiv::DriverPort* port, int32_t channel) {
    NodePortState* node = nodeState(port);
    NodeChannel& ch = node->channels[channel];
    static_assert(std::is_trivially_copyable<NodeChannel>::value, "a channel record is cleared as bytes");
    std::memset(&ch, 0, sizeof ch);
    kiv::copyCallsign(ch.callsign, port->callsign);
    int32_t stream = FindFreeStream();
    if (stream == kNoFreeStream) return; // the channel never connects; the opening goes on
    ch.stream = stream;
    SetAppl(stream, kFlagsPlain, node->applicationMask);
    ZELSetHandle(stream, nodeGlobals().hiddenWindow);
}

} // namespace

NodeDriverGlobals& nodeGlobals() {
    static NodeDriverGlobals globals;
    return globals;
}

kiv::DriverPort* currentNodePort() { return kiv::portRegistry().head; }

int32_t openNodePort(int32_t portNumber, plat::Window hostWindow, const KivPortConfig* config) {
    if (currentNodePort()) return 0; // one port at most, whatever the numbers
    // As the telnet driver: a negative count, or one whose channel table cannot be made, is refused.
    if (!kiv::channelTableFits(config->channelCount, sizeof(NodeChannel))) return 0;

    void* module = kiv::libraryModule();
    NodeDriverGlobals& g = nodeGlobals();
    // Fails harmlessly when the class is still registered; a failed opening leaves it, as it
    // does not stand in the way of the next one.
    plat::registerNodeWindowClass(module, kWindowClassName, nodeWindowProc);
    g.hiddenWindow = plat::createNodeWindow(module, kWindowClassName);
    // Every failure below leaves through here: the window and its timer go, the handles
    // release what was allocated.
    kiv::ScopeGuard undo([] { releaseHiddenWindow(); });
    if (!g.hiddenWindow) return 0;
    g.nodeMessage = plat::registerMessage(ZEL_WINDOW_MESSAGE_NAME);
    if (hostWindow) kiv::messageNumbers().notify = plat::registerMessage(KIVDRV_NOTIFY_NAME);
    // Without its timer the port would never poll the node.
    if (!plat::startWindowTimer(g.hiddenWindow, kPollTimerId, kPollPeriodMs)) return 0;

    const size_t records = static_cast<size_t>(config->channelCount) + 1; // channel 0 is the port level
    kiv::RecordHandle<kiv::DriverPort> port = kiv::makeRecord<kiv::DriverPort>();
    kiv::RecordHandle<NodePortState> node = kiv::makeRecord<NodePortState>();
    kiv::TableHandle<NodeChannel> channels = kiv::makeZeroedTable<NodeChannel>(records);
    if (!port || !node || !channels) return 0;

    port->hostWindow = hostWindow;
    port->portNumber = portNumber;
    port->channelCount = config->channelCount;
    kiv::copyCallsign(port->callsign, config->callsign);
    node->nodePort = config->nodePort;
    node->applicationMask = 1;
    node->monitorFlag = 1;
    node->channels = channels.release();
    port->driverState = node.release();
    for (int32_t c = 1; c <= port->channelCount; ++c) setUpChannel(port.get(), c);

    kiv::linkPort(port.release());
    undo.dismiss();
    return 1;
}

void reregisterChannel(kiv::DriverPort* port, int32_t channel) {
    NodePortState* node = nodeState(port);
    int32_t flags = channel == 1 && node->monitorFlag == 1 ? kFlagsMonitor : kFlagsPlain;
    SetAppl(node->channels[channel].stream, flags, node->applicationMask);
}

int32_t closeNodePort(kiv::DriverPort* port, kiv::CloseMode mode) {
    NodePortState* node = nodeState(port);
    // The node is not waited for, and nothing is queued for the host.
    for (int32_t c = 0; c <= port->channelCount; ++c) {
        if (node->channels[c].state != 0) disconnectRequest(port, c);
        DeallocateStream(node->channels[c].stream);
    }
    kiv::unlinkPort(port);
    kiv::freeAllEvents(port);
    kiv::releaseTable(node->channels);
    kiv::destroyRecord(node);
    kiv::destroyRecord(port);
    // At process exit no message is dispatched any more, and the window's thread may be gone.
    if (mode != kiv::CloseMode::ProcessExit) releaseHiddenWindow();
    return 1;
}

} // namespace zel
