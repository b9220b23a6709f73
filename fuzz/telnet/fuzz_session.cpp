// Arbitrary byte blocks fed to one telnet channel through the login and the line editing, with
// the host's answers scripted by the input. Input layout:
//   byte 0      the channel's starting point: bit 0 Connected instead of a new caller, bit 1
//               transparent, bits 2-3 the telnet_options setting (answer, offer, off, answer),
//               bit 4 a caller that has negotiated; bit 7: the third login request finds the
//               channel taken away
//   bytes 1..8  the host's answers to the login requests, in turn (value - 2, so -2 to 253)
//   then blocks: a length byte (taken modulo 257) and that many bytes (the rest when short).
// Checks after every block that the record stays within its fields.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ipgate/telnet_session.h"
#include "kivdrv.h"

using namespace ipgate;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

class FuzzSink : public SessionSink {
public:
    const uint8_t* answers = nullptr;
    size_t answerCount = 0;
    size_t asked = 0;
    bool takeAwayThird = false;

    void send(const void* bytes, int count) override {
        require(count > 0 && count <= 2 * kLineBytes + 64);
        volatile uint8_t touch = static_cast<const uint8_t*>(bytes)[count - 1]; // ASan checks the range
        (void)touch;
    }
    bool request(const char* text, std::intptr_t* answer) override {
        size_t n = std::strlen(text);
        require(n < kRemoteCallBytes + 1 + kLineBytes);
        require(std::strchr(text, '^') != nullptr);
        size_t i = asked++;
        *answer = i < answerCount ? static_cast<std::intptr_t>(answers[i]) - 2 : 0;
        return !(takeAwayThird && i == 2);
    }
    void event(int32_t kind, const void* bytes, int32_t length) override {
        require(kind == KIV_KIND_COMMAND || kind == KIV_KIND_DATA);
        require(length > 0 && length <= 256);
        volatile uint8_t touch = static_cast<const uint8_t*>(bytes)[length - 1];
        (void)touch;
    }
};

TelnetDialogue startingChannel(uint8_t mode) {
    TelnetDialogue c;
    std::memset(&c, 0, sizeof c);
    const uint8_t setting = (mode >> 2) & 3;
    char greeting[kGreetingBytes];
    beginLogin(c, setting == 3 ? TelnetOptions::Answer : static_cast<TelnetOptions>(setting), "N0CALL", greeting);
    if (mode & 1) c.state = Connected;
    c.transparent = (mode & 2) ? 1 : 0;
    if (mode & 0x10) c.telnet |= kTelnetNegotiated;
    return c;
}

void checkRecord(const TelnetDialogue& c) {
    require(c.state == Connected || c.state == AwaitCallsign || c.state == AwaitPassword);
    require(c.linePos >= 0 && c.linePos < kLineBytes);
    require(std::memchr(c.remoteCall, 0, sizeof c.remoteCall) != nullptr);
    require(c.attempts >= 0 && c.attempts <= 4);
    require(c.transparent == 0 || c.transparent == 1);
    require(c.readOnly == 0 || c.readOnly == 1);
    require(c.telnetParse <= 4 && c.afterCR <= 1);
    require(c.telnet <= (kTelnetNegotiated | kTelnetWillEcho | kTelnetWillSga));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    FuzzSink sink;
    sink.answers = data + 1;
    sink.answerCount = 8;
    sink.takeAwayThird = (data[0] & 0x80) != 0;
    const uint8_t mode = data[0];
    TelnetDialogue c = startingChannel(mode);
    size_t at = 9;
    while (at < size) {
        size_t want = data[at++] % 257;
        size_t n = want < size - at ? want : size - at;
        if (n == 0) continue;
        // The worker hands over at most 256 bytes at a time, in a buffer of exactly that size.
        uint8_t block[kLineBytes];
        std::memcpy(block, data + at, n);
        at += n;
        FeedResult r = feedBlock(c, 5, block, static_cast<int>(n), sink);
        if (r == FeedResult::Keep) {
            checkRecord(c);
        } else {
            c = startingChannel(mode); // cleared or taken away: the next caller on the channel
        }
    }
    return 0;
}
