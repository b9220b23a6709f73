// The node's engine over a KISS TNC, as pure logic: it takes the frames the node sends to an
// engine (the AGW frame set the node speaks, see agw_frame.h) and answers them as an AGW engine
// would, running the connected mode itself on our AX.25 link layer. Frames heard from the TNC
// go to the link layer and, while the node monitors, to the node as raw monitor frames. Nothing
// here touches sockets, serial ports or threads: the KISS link (kiss_link.h) moves the bytes and
// the time.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agwnode/agw_frame.h"
#include "ax25link/link_layer.h"

namespace agw {

class KissEngine {
public:
    explicit KissEngine(const ax25link::LinkSettings& settings);

    // A frame from the node's outbox.
    void nodeFrame(const Frame& f, ax25link::Millis now);
    // A data frame the TNC heard on a KISS port (address field to the last information byte).
    void heard(int kissPort, const std::uint8_t* frame, std::size_t length, ax25link::Millis now);
    void tick(ax25link::Millis now);
    ax25link::Millis nextDeadline() const { return layer_.nextDeadline(); }
    // The TNC went away: every link is gone (the node hears it from engineDown).
    void tncDown();
    // Holds back (RNR) the far end of each link whose received bytes wait unfetched above a
    // bound, and lets it go on (RR) once they have fallen well below it.
    void holdBackBusyLinks(const std::function<std::size_t(const ax25link::LinkKey&)>& backlog, ax25link::Millis now);
    static constexpr std::size_t kBusyAbove = 32 * 1024;
    static constexpr std::size_t kFreeBelow = 8 * 1024;

    // Appends and empties: the frames for the node, the AX.25 frames for the TNC.
    void takeForNode(std::vector<Frame>& out);
    void takeForTnc(std::vector<ax25link::Transmission>& out);

private:
    void connect(const Frame& f, const std::vector<ax25link::Address>& via, ax25link::Millis now);
    bool keyOf(const Frame& f, ax25link::LinkKey& key) const; // from = own, to = remote
    void toNode(char kind, const ax25link::LinkKey& key, const std::string& text);
    void linkEvents();

    ax25link::LinkLayer layer_;
    std::set<std::pair<int, std::string>> registered_; // (port, call) that take incoming links
    bool raw_ = false;                                 // the node's raw monitor toggle
    std::vector<Frame> forNode_;
    std::map<std::string, std::pair<ax25link::LinkKey, bool>> upLinks_; // text of the key -> key, held back
    std::vector<ax25link::Transmission> pendingRaw_;                    // the host's own frames (SendRaw)
};

} // namespace agw
