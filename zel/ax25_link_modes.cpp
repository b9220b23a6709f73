// The monitor's table of modulo-128 links.
#include "zel/ax25_link_modes.h"

#include <cstring>

namespace zel::ax25 {

namespace {

// U frame control bytes with the poll/final bit cleared.
constexpr uint8_t kSabme = 0x6F;
constexpr uint8_t kSabm = 0x2F;
constexpr uint8_t kDisc = 0x43;
constexpr uint8_t kDm = 0x0F;
constexpr uint8_t kUa = 0x63;

// An address as the key holds it: the six callsign bytes and the SSID, without the extension,
// command/response and reserved bits that differ from frame to frame.
void keyAddress(const uint8_t address[7], uint8_t* out) {
    std::memcpy(out, address, 6);
    out[6] = address[6] & 0x1E;
}

} // namespace

LinkKey linkKeyOf(uint8_t nodePort, const uint8_t destination[7], const uint8_t source[7]) {
    uint8_t a[7], b[7];
    keyAddress(destination, a);
    keyAddress(source, b);
    const bool swap = std::memcmp(a, b, 7) > 0;
    LinkKey key;
    key.bytes[0] = nodePort & 0x7F;
    std::memcpy(key.bytes + 1, swap ? b : a, 7);
    std::memcpy(key.bytes + 8, swap ? a : b, 7);
    return key;
}

LinkModes::Entry* LinkModes::find(const LinkKey& key) {
    for (Entry& e : entries_)
        if (e.state != kFree && std::memcmp(e.key.bytes, key.bytes, sizeof key.bytes) == 0) return &e;
    return nullptr;
}

LinkModes::Entry* LinkModes::claim(const LinkKey& key) {
    if (Entry* e = find(key)) return e;
    Entry* oldest = &entries_[0];
    for (Entry& e : entries_) {
        if (e.state == kFree) {
            oldest = &e;
            break;
        }
        if (e.lastUse < oldest->lastUse) oldest = &e;
    }
    oldest->key = key;
    return oldest;
}

bool LinkModes::extended(const LinkKey& key) {
    Entry* e = find(key);
    if (!e) return false;
    e->lastUse = ++clock_;
    return true;
}

void LinkModes::noteExtended(const LinkKey& key) {
    Entry* e = claim(key);
    if (e->state != kClosing) e->state = kExtended; // a link being ended stays so
    e->lastUse = ++clock_;
}

void LinkModes::noteUFrame(const LinkKey& key, uint8_t control) {
    switch (control & 0xEF) {
    case kSabme: {
        Entry* e = claim(key);
        e->state = kExtended;
        e->lastUse = ++clock_;
        return;
    }
    case kDisc:
        if (Entry* e = find(key)) {
            e->state = kClosing;
            e->lastUse = ++clock_;
        }
        return;
    case kUa:
        if (Entry* e = find(key); e && e->state == kClosing) e->state = kFree;
        return;
    case kSabm:
    case kDm:
        if (Entry* e = find(key)) e->state = kFree;
        return;
    default:
        return; // UI, XID, TEST, FRMR and unnamed ones leave the link as it is
    }
}

void LinkModes::clear() {
    for (Entry& e : entries_) e.state = kFree;
}

} // namespace zel::ax25
