// A hostile or broken engine against the library: floods of frames for links never made, of
// connects from distinct calls, and an engine that stops reading. Each reports its time and
// memory; the memory bounds are generous, time is only reported.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/native/agwnode/agw_fixture.h"

namespace agwtest {
namespace {

using std::chrono::steady_clock;

// The heap in use, with the blocks the allocator maps on their own: which blocks those are
// follows its history (its threshold rises once a large block is freed), so that leaving them
// out would make the same test see megabytes more when it runs a second time.
long long heapBytes() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

double secondsSince(steady_clock::time_point t0) {
    return std::chrono::duration<double>(steady_clock::now() - t0).count();
}

std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool logHas(const agw::AgwLibrary& lib, const std::string& part) {
    for (const std::string& l : lib.log().recent())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// A raw monitor frame (K) from N0ZZZ: UI to CQ.
Frame monitorFrame() {
    Frame k = frame('K', 0, "N0ZZZ", "CQ");
    k.data = {0x00, 0x86, 0xa2, 0x40, 0x40, 0x40, 0x40, 0xe0, 0x9c,
              0x60, 0xb4, 0xb4, 0xb4, 0x40, 0x61, 0x03, 0xf0, 'x'};
    return k;
}

TEST_F(AgwNodeTest, FramesForLinksNeverMadeAreSummarisedInTheLog) {
    char dir[] = "/tmp/agwflood_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/zel32.log";
    agw::NodeSettings st = settings();
    st.logFile = path;
    make(st);
    std::int32_t s = openLinked(1)[0];
    const int kFrames = 20000;
    const auto t0 = steady_clock::now();
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < kFrames; ++i)
        agw::encodeFrame(frame('d', 0, "N" + std::to_string(i), "N0AAA", "*** DISCONNECTED From Station X\r"), bytes);
    engine.sendBytes(bytes);
    incomingLink(s); // behind the flood: all of it has been read
    const double took = secondsSince(t0);
    lib.reset();
    const std::string log = readFile(path);
    std::printf("[ figure ] %d d frames for no link: %.3f s, log %zu bytes\n", kFrames, took, log.size());
    EXPECT_LT(log.size(), 4096u) << log; // 86 bytes a frame before
    EXPECT_NE(log.find("more lines like this not written"), std::string::npos) << log;
    std::remove(path.c_str());
    rmdir(dir);
}

TEST(AgwNodeLog, FileRollsOverAtItsBound) {
    char dir[] = "/tmp/agwlog_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/zel32.log";
    {
        agw::NodeLog log;
        ASSERT_TRUE(log.open(path, 1024));
        log.headLine("start", "node library: started");
        log.headLine("engine", "engine connected: first");
        log.headLine("engine", "engine connected: again"); // replaces the slot's line
        for (int i = 0; i < 100; ++i) log.line("line " + std::to_string(i) + " of the log");
        // a run of one kind: the first few in full, then one summary
        for (int i = 0; i < 50; ++i) log.line("same line");
        log.line("after the run");
        EXPECT_EQ(log.suppressed(), 50u - agw::NodeLog::kRunShown);
    }
    const std::string now = readFile(path), before = readFile(path + ".1");
    EXPECT_LE(now.size(), 1024u);
    EXPECT_LE(before.size(), 1024u);
    EXPECT_GT(before.size(), 512u);
    EXPECT_NE(now.find("47 more lines like this not written, the last: same line\n"), std::string::npos) << now;
    EXPECT_NE(now.find("after the run"), std::string::npos);
    // Each file after a roll-over begins with how the library runs.
    for (const std::string& file : {now, before}) {
        const std::size_t head = file.find("log continued from " + path + ".1; as the library runs:\n");
        EXPECT_LT(head, 40u) << file;
        EXPECT_NE(file.find("  node library: started\n"), std::string::npos) << file;
        EXPECT_NE(file.find("  engine connected: again\n"), std::string::npos) << file;
        EXPECT_EQ(file.find("engine connected: first"), std::string::npos) << file;
    }
    std::remove(path.c_str());
    std::remove((path + ".1").c_str());
    rmdir(dir);
}

TEST_F(AgwNodeTest, ConnectFloodKeepsLinksBoundedAndMonitorOnTime) {
    make();
    std::int32_t s = openLinked(1, 130)[0];
    ASSERT_TRUE(engine.waitForKind('k'));
    incomingLink(s); // no free stream from now on
    engine.keepFrames(false); // the 'd' answers are counted; kept, they would be most of the heap's growth
    const int kCallers = 50000;
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < kCallers; ++i) {
        const std::string call = "C" + std::to_string(i);
        agw::encodeFrame(frame('C', 0, call, "N0AAA", "*** CONNECTED To Station " + call + "\r" + std::string(1, '\0')),
                         bytes);
    }
    agw::encodeFrame(monitorFrame(), bytes);
    const long long heap0 = heapBytes(); // the flood itself is the test's
    const auto t0 = steady_clock::now();
    engine.sendBytes(bytes);
    ASSERT_TRUE(window.waitPost(s, agw::kBitMonitor, 60000));
    const double late = secondsSince(t0);
    const long long grown = heapBytes() - heap0;
    std::printf("[ figure ] %d connects from distinct calls: monitor frame behind them after %.3f s, heap +%lld KiB\n",
                kCallers, late, grown / 1024);
    EXPECT_LT(grown, 16LL * 1024 * 1024);
    // every caller beyond the spare links is ended at once
    ASSERT_TRUE(engine.waitForCount('d', static_cast<std::size_t>(kCallers - 32), 30000));
    EXPECT_TRUE(logHas(*lib, "links held by no stream already"));
    EXPECT_EQ(state(s), std::make_pair(1, 0)); // the stream's own link goes on
}

TEST_F(AgwNodeTest, EngineThatStopsReadingBoundsTheOutbox) {
    make();
    std::int32_t s = openLinked(1)[0];
    incomingLink(s);
    engine.setReading(false);
    const long long heap0 = heapBytes();
    const auto t0 = steady_clock::now();
    std::vector<std::uint8_t> ui = {0x86, 0xa2, 0x40, 0x40, 0x40, 0x40, 0xe0, 0x9c,
                                    0x60, 0x82, 0x82, 0x82, 0x40, 0x61, 0x03, 0xf0};
    ui.resize(216, 'u');
    const int kFrames = 60000;
    for (int i = 0; i < kFrames; ++i) lib->sendRaw(1, ui.data(), static_cast<std::int32_t>(ui.size()));
    const double took = secondsSince(t0);
    ASSERT_TRUE(eventually([&] { return logHas(*lib, "UI frames dropped so far: the engine is not reading"); }));

    // Connected data waits in the library and the host's count rises. The system's socket
    // buffer may take some megabytes first (natively it grows on its own), so the host writes
    // lines until the count rises, as a host that watches its pending count would. What was
    // written is made again only after the heap is read: megabytes of it are the test's own.
    auto line = [](std::size_t i) { return std::string(1023, static_cast<char>('a' + i % 26)) + "\r"; };
    std::size_t lines = 0;
    std::int32_t pending = 0;
    for (; pending <= 100 && lines < 16u * 1024; ++lines) {
        const std::string text = line(lines);
        for (std::size_t at = 0; at < text.size(); at += 256) write(s, text.substr(at, 256));
        pending = lib->txCount(s);
    }
    const long long grown = heapBytes() - heap0;
    std::printf(
        "[ figure ] %d UI frames to an engine not reading: %.3f s, heap +%lld KiB, then %zu KiB of data: TXCount %d\n",
        kFrames, took, grown / 1024, lines, pending);
    EXPECT_LT(grown, 2LL * 1024 * 1024); // 14 MB written; what waits in the library is a small part of it
    EXPECT_GT(pending, 100);

    // the engine reads again: the data arrives whole and in order
    std::string data;
    for (std::size_t i = 0; i < lines; ++i) data += line(i);
    engine.setReading(true);
    ASSERT_TRUE(eventually([&] { return dataSent("N0AAA", "N0BBB").size() >= data.size(); }, 30000));
    EXPECT_EQ(dataSent("N0AAA", "N0BBB"), data);
    EXPECT_EQ(lib->txCount(s), 0);
}

} // namespace
} // namespace agwtest
