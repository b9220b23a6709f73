// AGW engine bytes of any kind into the node as its events, with a host that fetches everything
// and writes each frame's data back on a stream (the command level reads it as lines). Checks
// that no command for the engine exceeds its frame limit and that the driver's buffers are never
// overrun.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "agwnode/agw_engine_codec.h"
#include "agwnode/agw_node.h"

namespace {

constexpr int kStreams = 4;

void drain(agw::AgwNode& node) {
    for (std::int32_t s = 1; s <= kStreams; ++s) {
        std::uint8_t msg[300], raw[500];
        char call[20];
        std::int32_t len = 0, count = 0, st = 0, ch = 0;
        do node.getMsg(s, msg, &len, &count);
        while (count > 0);
        do node.getRaw(s, raw, &len, &count);
        while (count > 0);
        do node.sessionState(s, &st, &ch);
        while (ch == 1);
        node.getCallsign(s, call);
        if (std::memchr(call, 0, sizeof call) == nullptr) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    agw::NodeSettings settings;
    settings.callsigns = {"N0AAA", "N0AAA-1"};
    settings.streams = kStreams;
    settings.logFile = "";
    agw::NodeLog log;
    agw::Clock::time_point clock{};
    // Two engines: node port 1 on the first's port 0, node ports 2 and 3 on the second's 0 and 1.
    std::vector<std::string> problems;
    static const agw::EngineLayout layout = agw::readEngineLayout(
        kiv::parseSettings("[ports]\n1 = a\n2 = b 0\n3 = b 1\n[engine a]\nkind = agw\n[engine b]\nkind = agw\n"),
        problems);
    agw::AgwNode node(settings, layout, log, agw::NodeHooks{}, [&clock] { return clock; });
    for (std::int32_t s = 1; s <= kStreams; ++s) node.setAppl(s, s == 1 ? 130 : 2, 1);
    node.engineUp(0);
    node.engineUp(1);
    node.sessionControl(2, 1);

    agw::FrameReader reader;
    std::vector<agw::Frame> frames;
    if (!reader.feed(data, size, frames)) return 0;
    for (const agw::Frame& f : frames) {
        const std::size_t engine = f.pid & 4 ? 1 : 0;
        node.eventIn(engine, agw::eventOf(f));
        if (f.pid == 3) node.engineDown(engine, "gone");
        if (f.pid == 3) node.engineUp(engine);
        if (!f.data.empty()) {
            const std::int32_t stream = 1 + f.port % kStreams;
            if (f.pid == 1)
                node.sessionControl(stream, 1 + f.data[0] % 2);
            else
                node.sendMsg(stream, f.data.data(), static_cast<std::int32_t>(f.data.size()));
            if (f.pid == 2) node.sendRaw(f.port, f.data.data(), static_cast<std::int32_t>(f.data.size()));
        }
        drain(node);
        clock += std::chrono::seconds(1 + f.port % 64);
        node.tick(clock);
    }
    for (std::size_t engine = 0; engine < 2; ++engine) {
        node.endAllLinks(engine);
        std::vector<agw::EngineCommand> out;
        node.takeOutbox(engine, out);
        std::vector<std::uint8_t> bytes;
        for (const agw::EngineCommand& c : out)
            if (!agw::encodeFrame(agw::frameOf(c), bytes)) std::abort();
    }
    return 0;
}
