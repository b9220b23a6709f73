// The node's engine over a KISS TNC, as pure logic: it takes the node's commands and gives the
// node its events (engine_interface.h), running the connected mode itself on our AX.25 link
// layer. Frames heard from the TNC go to the link layer and, while the node monitors, to the node
// as frames heard. Nothing here touches sockets, serial ports or threads: the KISS link
// (kiss_link.h) moves the bytes and the time.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agwnode/engine_interface.h"
#include "ax25link/link_layer.h"

namespace agw {

class KissEngine {
public:
    struct Hooks {
        // Whether the node takes one more incoming link to key.own from key.remote now, beside
        // the ones the engine has taken and not yet handed over: a link it would end at once is
        // refused with DM instead. Unset: every link is taken.
        std::function<bool(const ax25link::LinkKey& key, std::size_t notHandedOver)> takesIncoming;
        // A line for the library's log (what the node cannot tell: bytes a link discarded).
        std::function<void(const std::string& line)> log;
    };
    explicit KissEngine(const ax25link::LinkSettings& settings, Hooks hooks = {});

    // A command from the node's outbox.
    void command(const EngineCommand& c, ax25link::Millis now);
    // A data frame the TNC heard on a KISS port (address field to the last information byte).
    void heard(int kissPort, const std::uint8_t* frame, std::size_t length, ax25link::Millis now);
    void tick(ax25link::Millis now);
    // Frames heard to the node, or none: the node's state as it is, set by the KISS link on
    // every pass and by the node's Monitor command.
    void setMonitor(bool on) { raw_ = on; }
    ax25link::Millis nextDeadline() const { return layer_.nextDeadline(); }
    // The TNC went away: every link is gone (the node hears it from engineDown); the monitor
    // is off until the node's state is set again.
    void tncDown();
    // Holds back (RNR) the far end of each link whose received bytes wait unfetched above a
    // bound, and lets it go on (RR) once they have fallen well below it.
    void holdBackBusyLinks(const std::function<std::size_t(const ax25link::LinkKey&)>& backlog, ax25link::Millis now);
    static constexpr std::size_t kBusyAbove = kBacklogHoldAbove;
    static constexpr std::size_t kFreeBelow = kBacklogFreeBelow;
    // Tells the node to stop handing over the connected data of each link whose bytes queued
    // in the link layer have reached a bound (the peer is slow or busy), and to go on once
    // they have fallen to half of it; the node keeps the rest in its own bounded queue. The
    // bound is 4 KiB or two full windows of I frames (a 2.2 link's window where 2.2 is allowed),
    // whichever is more, so that a fast channel never waits for the node and a window is never
    // sent in two transmissions for want of data.
    void pauseFullLinks(const std::function<void(const ax25link::LinkKey&, bool paused)>& pause);
    static constexpr std::size_t kMinQueueAhead = 4 * 1024;
    std::size_t queueAhead() const { return queueAhead_; }
    std::size_t linksUp() const { return upLinks_.size(); }

    // Appends and empties: the events for the node, the AX.25 frames for the TNC.
    void takeForNode(std::vector<EngineEvent>& out);
    void takeForTnc(std::vector<ax25link::Transmission>& out);

private:
    struct UpLink {
        ax25link::LinkKey key;
        bool farHeld = false;    // RNR sent: the host is not fetching
        bool nodePaused = false; // the node holds the link's data back
        std::size_t queued = 0;  // bytes not yet acknowledged, before the layer's latest call
    };
    void noteQueued(); // of every link, before a call that may end any of them
    void connect(const EngineCommand& c, ax25link::Millis now);
    void toNode(EngineEvent::Kind kind, const ax25link::LinkKey& key);
    void linkDown(const ax25link::LinkKey& key, LinkDownReason reason);
    void linkEvents();

    Hooks hooks_;
    std::size_t queueAhead_;
    ax25link::LinkLayer layer_;
    std::set<std::pair<int, std::string>> registered_; // (port, call) that take incoming links
    bool raw_ = false;                                 // frames heard to the node
    std::vector<EngineEvent> forNode_;
    std::size_t acceptedNotHandedOver_ = 0;          // incoming links in forNode_
    std::map<std::string, UpLink> upLinks_;          // by the text of the key; a link leaves when it ends
    std::vector<ax25link::Transmission> pendingRaw_; // the host's own frames (SendRaw)
};

} // namespace agw
