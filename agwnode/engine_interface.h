// What the node and an engine say to each other, whatever the kind: the node's commands and the
// engine's events, with stations as AX.25 addresses. The AGW engine's connection translates them
// to and from the AGW frame set at its socket (agw_engine_codec.h); the KISS engine takes and
// gives them as they are (kiss_engine.h). Ports are the engine's own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ax25link/address.h"

namespace agw {

// The longest frame of the host's own (RawFrame) the node passes on, for every kind: the most an
// AGW engine takes in one frame, less the byte before the frame.
constexpr std::size_t kMaxRawFrameBytes = 2121;

// A link's received bytes the host has not fetched yet: above kBacklogHoldAbove an engine that
// runs the link itself holds the far end back, below kBacklogFreeBelow it lets it go on. The
// node wakes the engine when the host's fetch brings a backlog below the lower bound.
constexpr std::size_t kBacklogHoldAbove = 32 * 1024;
constexpr std::size_t kBacklogFreeBelow = 8 * 1024;

struct EngineCommand {
    enum class Kind {
        AskVersion, // a new connection: the engine's version, answered where it has one
        Register,   // own takes incoming links on port
        Unregister, // own no longer does
        Monitor,    // frames heard on or off (on), for every port
        Connect,    // a link from own to remote, through via (empty: direct)
        Send,       // connected data on the link own - remote
        Disconnect, // end the link own - remote (answered with LinkDown)
        AskPending, // the link's frames not yet acknowledged (answered with Pending)
        RawFrame,   // data: an AX.25 frame as it goes on air, address field to the last byte
    };
    Kind kind = Kind::AskVersion;
    int port = 0;
    ax25link::Address own;    // our station on the link, or the call registered
    ax25link::Address remote; // the far station
    std::vector<ax25link::Address> via;
    std::vector<std::uint8_t> data;
    bool on = false;

    // What the command counts against an engine's outbox: its data and the same fixed part an
    // AGW frame has, so that a bound in KiB means about the same for every kind.
    std::size_t outboxBytes() const { return kOutboxHeader + data.size() + via.size() * kOutboxPerDigipeater; }
    static constexpr std::size_t kOutboxHeader = 36;
    static constexpr std::size_t kOutboxPerDigipeater = 10;
};

// Why a link ended, as the node tells the host.
enum class LinkDownReason {
    Ended,           // either end ended it, or there was none
    Refused,         // the far station answered our connect with DM
    RetriesExceeded, // no answer after the tries: connect failed or link lost
};

struct EngineEvent {
    enum class Kind {
        Version,    // data: major, minor
        Registered, // own on port: ok = taken
        LinkUp,     // own - remote is up; incoming: the far station called us. Again on a link
                    // that is up: the far end set it up anew (a reset)
        Data,       // connected data from remote to own
        LinkDown,   // own - remote is gone, for reason
        Pending,    // the link's count of frames not yet acknowledged
        Heard,      // a frame heard on port (data: address field to the last byte; remote: its
                    // source, empty when the frame does not read as AX.25)
        Other,      // something the node has no use for: it shows only that the engine answers
    };
    Kind kind = Kind::Version;
    int port = 0;
    ax25link::Address own;
    ax25link::Address remote;
    bool incoming = false;
    bool ok = false;
    LinkDownReason reason = LinkDownReason::Ended;
    std::uint32_t count = 0;       // Pending
    unsigned major = 0, minor = 0; // Version
    std::vector<std::uint8_t> data;
};

} // namespace agw
