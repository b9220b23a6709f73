#include "agwnode/agw_engine_codec.h"

#include <algorithm>
#include <cstring>

namespace agw {

namespace {
using Kind = EngineCommand::Kind;
using Event = EngineEvent::Kind;

constexpr std::uint8_t kPidText = 0xF0;
static_assert(kMaxRawFrameBytes + 1 == kMaxSendData, "the host's frame and its leading byte fit one AGW frame");

Frame frame(char kind, int port, const ax25link::Address& from, const ax25link::Address& to, std::uint8_t pid = 0) {
    Frame f;
    f.kind = kind;
    f.port = static_cast<std::uint8_t>(port);
    f.pid = pid;
    f.from = from.text();
    f.to = to.text();
    return f;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The pair of a link frame: from = the far station, to = our call.
bool linkPair(const Frame& f, EngineEvent& e) {
    e.port = f.port;
    return ax25link::parseAddress(f.to, e.own) && ax25link::parseAddress(f.from, e.remote);
}
} // namespace

Frame frameOf(const EngineCommand& c) {
    const ax25link::Address none;
    switch (c.kind) {
    case Kind::AskVersion:
        return frame('R', 0, none, none);
    case Kind::Register:
        return frame('X', c.port, c.own, none);
    case Kind::Unregister:
        return frame('x', c.port, c.own, none);
    case Kind::Monitor:
        // A toggle without an answer: the node sends it only when its state changes.
        return frame('k', 0, none, none);
    case Kind::Connect: {
        if (c.via.empty()) return frame('C', c.port, c.own, c.remote, kPidText);
        // One byte n, then n digipeaters of ten bytes each, NUL padded.
        Frame f = frame('v', c.port, c.own, c.remote, kPidText);
        f.data.assign(1 + c.via.size() * kCallField, 0);
        f.data[0] = static_cast<std::uint8_t>(c.via.size());
        for (std::size_t i = 0; i < c.via.size(); ++i) {
            const std::string call = c.via[i].text();
            std::memcpy(f.data.data() + 1 + i * kCallField, call.data(), std::min(call.size(), kCallField - 1));
        }
        return f;
    }
    case Kind::Send: {
        Frame f = frame('D', c.port, c.own, c.remote, kPidText);
        f.data = c.data;
        return f;
    }
    case Kind::Disconnect:
        return frame('d', c.port, c.own, c.remote);
    case Kind::AskPending:
        return frame('Y', c.port, c.own, c.remote);
    case Kind::RawFrame: {
        // one leading byte, then the frame as it goes on air
        Frame f = frame('K', c.port, none, none);
        f.data.reserve(1 + c.data.size());
        f.data.push_back(0);
        f.data.insert(f.data.end(), c.data.begin(), c.data.end());
        return f;
    }
    }
    return frame('?', 0, none, none);
}

namespace {
bool readEvent(const Frame& f, EngineEvent& e) {
    switch (f.kind) {
    case 'R':
        if (f.data.size() < 8) return false;
        e.kind = Event::Version;
        e.major = static_cast<unsigned>(f.data[0] | f.data[1] << 8);
        e.minor = static_cast<unsigned>(f.data[4] | f.data[5] << 8);
        return true;
    case 'X':
        e.kind = Event::Registered;
        e.port = f.port;
        e.ok = f.data.size() == 1 && f.data[0] == 1;
        return ax25link::parseAddress(f.from, e.own);
    case 'C':
        // "*** CONNECTED To Station N0BBB" when the far station called, "With" when we did.
        e.kind = Event::LinkUp;
        e.incoming = contains(dataText(f), "CONNECTED To");
        return linkPair(f, e);
    case 'd':
        // "*** DISCONNECTED From Station N0BBB" however it ended, "RETRYOUT With" when the far
        // station never answered.
        e.kind = Event::LinkDown;
        e.reason = contains(dataText(f), "RETRYOUT") ? LinkDownReason::RetriesExceeded : LinkDownReason::Ended;
        return linkPair(f, e);
    case 'D':
        e.kind = Event::Data;
        e.data = f.data;
        return linkPair(f, e);
    case 'Y':
        // The answer names the pair as asked: from = our call, to = the far station.
        if (f.data.size() < 4) return false;
        e.kind = Event::Pending;
        e.port = f.port;
        e.count = static_cast<std::uint32_t>(f.data[0] | f.data[1] << 8 | f.data[2] << 16 |
                                             static_cast<std::uint32_t>(f.data[3]) << 24);
        return ax25link::parseAddress(f.from, e.own) && ax25link::parseAddress(f.to, e.remote);
    case 'K':
        // one byte, then the frame from its destination address on, without FCS
        if (f.data.empty()) return false;
        e.kind = Event::Heard;
        e.port = f.port;
        if (!ax25link::parseAddress(f.from, e.remote)) e.remote = ax25link::Address();
        e.data.assign(f.data.begin() + 1, f.data.end());
        return true;
    default:
        return false;
    }
}
} // namespace

EngineEvent eventOf(const Frame& f) {
    EngineEvent e;
    if (!readEvent(f, e)) {
        e = EngineEvent();
        e.kind = Event::Other;
    }
    return e;
}

} // namespace agw
