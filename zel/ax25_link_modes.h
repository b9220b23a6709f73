// Which monitored links number their frames modulo 128. A link set up with SABME (AX.25 2.2)
// carries its I and S frames with two-byte control fields until it is torn down; the frame
// alone does not say so, the link's history does. This table keeps that history for the links
// the monitor has seen, per node port and pair of addresses (either direction), in a fixed
// number of entries: when it is full, the link used longest ago is forgotten. Pure code, no
// allocation; a new one is empty.
#pragma once
#include <cstdint>

namespace zel::ax25 {

// A link's identity: the node port and the two addresses' callsign bytes and SSIDs, the lower
// address first, so that both directions give the same key.
struct LinkKey {
    uint8_t bytes[15];
};

// The key of a frame heard on nodePort (low seven bits) between two seven-byte addresses.
LinkKey linkKeyOf(uint8_t nodePort, const uint8_t destination[7], const uint8_t source[7]);

class LinkModes {
public:
    static constexpr int kCapacity = 32;

    // Whether the link's I and S frames have two-byte control fields.
    bool extended(const LinkKey& key);

    // A U frame heard on the link (its one control byte): SABME makes the link modulo 128;
    // SABM (a new modulo-8 link) or DM ends it; DISC starts its end, which the answer to it (UA
    // or DM) completes: frames sent before the DISC arrived still come in the meantime.
    void noteUFrame(const LinkKey& key, uint8_t control);

    // A frame that only fits a two-byte control field: the link's set-up was missed.
    void noteExtended(const LinkKey& key);

    void clear();

private:
    enum State : uint8_t { kFree = 0, kExtended, kClosing };
    struct Entry {
        LinkKey key;
        State state;
        uint64_t lastUse;
    };

    Entry* find(const LinkKey& key);
    Entry* claim(const LinkKey& key); // found, a free entry, or the one used longest ago

    Entry entries_[kCapacity] = {};
    uint64_t clock_ = 0;
};

} // namespace zel::ax25
