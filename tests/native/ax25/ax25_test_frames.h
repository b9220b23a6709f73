// Monitored frames built byte by byte after the AX.25 2.0 address and control formats, laid out
// as the node library's GetRaw fills its buffer. Shared by the ax25 tests and benchmark.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ax25test {

// One seven-byte AX.25 address field.
inline std::array<uint8_t, 7> address(const std::string& call, int ssid, bool highBit, bool last) {
    std::array<uint8_t, 7> a{};
    for (size_t i = 0; i < 6; ++i) {
        const char c = i < call.size() ? call[i] : ' '; // callsigns are blank-padded to six
        a[i] = static_cast<uint8_t>(c << 1);            // bytes 0-5: character, shifted left by one
    }
    a[6] = static_cast<uint8_t>((highBit ? 0x80 : 0)   // bit 7: C (dest/source) or H (digipeater)
                                | 0x60                 // bits 5-6: reserved, sent as 1
                                | ((ssid & 0x0F) << 1) // bits 1-4: SSID
                                | (last ? 0x01 : 0));  // bit 0: extension, 1 on the last address
    return a;
}

// A MonitorBuffer: 4 bytes the driver does not read, the node port byte, 2 more unread bytes,
// then the frame from the destination address on.
class MonitorFrame {
public:
    explicit MonitorFrame(uint8_t portByte = 0) : bytes_{0xEE, 0xEE, 0xEE, 0xEE, portByte, 0xEE, 0xEE} {}

    MonitorFrame& addr(const std::string& call, int ssid, bool highBit, bool last) {
        const auto a = address(call, ssid, highBit, last);
        bytes_.insert(bytes_.end(), a.begin(), a.end());
        return *this;
    }
    MonitorFrame& byte(uint8_t b) {
        bytes_.push_back(b);
        return *this;
    }
    MonitorFrame& text(const std::string& s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    int32_t size() const { return static_cast<int32_t>(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
};

// Frequently used control bytes (AX.25 2.0): I frames carry N(R) in bits 5-7 and N(S) in bits
// 1-3; S frames have low bits 01, U frames 11; bit 4 is poll/final.
constexpr uint8_t kControlUi = 0x03;
constexpr uint8_t kPidNoLayer3 = 0xF0;

} // namespace ax25test
