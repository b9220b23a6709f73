// Decoding monitored frames and building UI frames: a mix of I, S, U and UI frames with zero to
// eight digipeaters. Reports frames per second and nanoseconds per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/native/ax25/ax25_test_frames.h"
#include "zel/ax25_decode.h"
#include "zel/ax25_encode.h"

namespace {

using ax25test::MonitorFrame;

// 36 frames: I, RR, SABM and UI, each with 0 to 8 digipeaters (the first half of them repeated).
std::vector<MonitorFrame> frameMix() {
    const uint8_t controls[] = {0x34, 0x21, 0x3F, 0x03};
    const char* const digis[] = {"WIDE1", "WIDE2", "RELAY", "DB0ABC", "G4XYZ", "ON0BRU", "F6KXX", "OK0NA"};
    std::vector<MonitorFrame> mix;
    for (uint8_t control : controls) {
        for (int n = 0; n <= 8; ++n) {
            MonitorFrame f(static_cast<uint8_t>(n));
            f.addr("APRS", 0, true, false).addr("N0CALL", 7, false, n == 0);
            for (int i = 0; i < n; ++i) f.addr(digis[i], i, i < n / 2, i + 1 == n);
            f.byte(control);
            if ((control & 1) == 0 || control == 0x03) f.byte(0xF0);
            if (control == 0x34 || control == 0x03) f.text("!4903.50N/07201.75W-PHG2360 test frame");
            mix.push_back(f);
        }
    }
    return mix;
}

void setFrameCounters(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["s_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DecodeMix(benchmark::State& state) {
    const std::vector<MonitorFrame> mix = frameMix();
    size_t next = 0;
    KivFrameHeader header;
    int32_t offset = 0, count = 0;
    for (auto _ : state) {
        const MonitorFrame& f = mix[next];
        next = next + 1 == mix.size() ? 0 : next + 1;
        benchmark::DoNotOptimize(zel::ax25::decodeMonitorFrame(f.bytes().data(), f.size(), &header, &offset, &count));
        benchmark::ClobberMemory();
    }
    setFrameCounters(state);
}
BENCHMARK(BM_DecodeMix);

// One digipeater count at a time, all four frame kinds.
void BM_DecodeDigipeaters(benchmark::State& state) {
    std::vector<MonitorFrame> mix;
    for (const MonitorFrame& f : frameMix())
        if (f.bytes()[4] == state.range(0)) mix.push_back(f); // the node port byte holds the count
    size_t next = 0;
    KivFrameHeader header;
    int32_t offset = 0, count = 0;
    for (auto _ : state) {
        const MonitorFrame& f = mix[next];
        next = next + 1 == mix.size() ? 0 : next + 1;
        benchmark::DoNotOptimize(zel::ax25::decodeMonitorFrame(f.bytes().data(), f.size(), &header, &offset, &count));
        benchmark::ClobberMemory();
    }
    setFrameCounters(state);
}
BENCHMARK(BM_DecodeDigipeaters)->DenseRange(0, 8, 4);

// UI frames from host records with 0 to 8 digipeaters, some selecting a node port. The split
// changes the record, so each round starts from a fresh copy (a 144-byte copy, measured with it).
std::vector<KivFrameHeader> headerMix() {
    const char* const vias[] = {"",
                                "WIDE1-1",
                                "PORT 2 WIDE1-1 WIDE2-2",
                                "RELAY WIDE2-2 DB0ABC",
                                "PORT-3 A B C D",
                                "WIDE1-1 WIDE2-2 RELAY DB0ABC-4 G4XYZ",
                                "A-1 B-2 C-3 D-4 E-5 F-6",
                                "PORT1 WIDE1-1 WIDE2-2 RELAY DB0ABC G4XYZ ON0BRU F6KXX",
                                "WIDE1-1 WIDE2-2 RELAY DB0ABC G4XYZ ON0BRU F6KXX OK0NA-15"};
    std::vector<KivFrameHeader> mix;
    for (const char* via : vias) {
        KivFrameHeader h;
        std::memset(&h, 0, sizeof h);
        std::strcpy(h.destination, "APRS");
        std::strcpy(h.source, "N0CALL-7");
        std::strcpy(h.via, via);
        mix.push_back(h);
    }
    return mix;
}

void BM_EncodeMix(benchmark::State& state) {
    const std::vector<KivFrameHeader> mix = headerMix();
    const std::string info = "!4903.50N/07201.75W-PHG2360 test frame";
    uint8_t out[zel::ax25::kUnprotoBufferSize];
    int32_t nodePort = 0;
    size_t next = 0;
    KivFrameHeader header;
    for (auto _ : state) {
        header = mix[next];
        next = next + 1 == mix.size() ? 0 : next + 1;
        benchmark::DoNotOptimize(zel::ax25::buildUnprotoFrame(&header, reinterpret_cast<const uint8_t*>(info.data()),
                                                              static_cast<int32_t>(info.size()), 1, out, &nodePort));
        benchmark::ClobberMemory();
    }
    setFrameCounters(state);
}
BENCHMARK(BM_EncodeMix);

} // namespace

BENCHMARK_MAIN();
