// Escaping and framing of the frames we send to a TNC.
#include "kiss/kiss_encode.h"

namespace kiss {

namespace {

// Builds frames by appending to the caller's vector without clearing it, so several can collect in
// one buffer. Parameters go through encodeFrame, which escapes type byte and data alike, leaving
// FEND on the wire only as a delimiter.
void appendEscaped(std::uint8_t b, std::vector<std::uint8_t>& out) {
    if (b == kFend) {
        out.push_back(kFesc);
        out.push_back(kTfend);
    } else if (b == kFesc) {
        out.push_back(kFesc);
        out.push_back(kTfesc);
    } else {
        out.push_back(b);
    }
}

} // namespace

bool encodeFrame(std::uint8_t port, Command command, const std::uint8_t* data, std::size_t count,
                 std::vector<std::uint8_t>& out) {
    if (port > kMaxPort || command == Command::Return) return false;
    // Room for one escape in eight data bytes, plus two FENDs and an escaped type byte; more
    // escapes just make the vector grow.
    out.reserve(out.size() + count + count / 8 + 4);
    out.push_back(kFend);
    appendEscaped(static_cast<std::uint8_t>(port << 4 | static_cast<std::uint8_t>(command)), out);
    for (std::size_t i = 0; i < count; ++i) appendEscaped(data[i], out);
    out.push_back(kFend);
    return true;
}

bool encodeParameter(std::uint8_t port, Command command, std::uint8_t value, std::vector<std::uint8_t>& out) {
    if (command == Command::Data || command == Command::Return) return false;
    return encodeFrame(port, command, &value, 1, out);
}

void encodeReturn(std::vector<std::uint8_t>& out) {
    out.push_back(kFend);
    out.push_back(static_cast<std::uint8_t>(Command::Return));
    out.push_back(kFend);
}

std::uint8_t tensOfMilliseconds(int milliseconds) {
    if (milliseconds <= 0) return 0;
    // Cutting off large values first also keeps the addition below from overflowing; 14 gives 1,
    // 15 gives 2.
    if (milliseconds >= 2550) return 255;
    return static_cast<std::uint8_t>((milliseconds + 5) / 10);
}

} // namespace kiss
