// The library as the exported functions reach it: zel32.ini and the log beside the module.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/linux/native_seams.h"
#include "tests/native/agwnode/agw_fixture.h"

namespace agwtest {
namespace {

// Runs the node backend from a zel32.ini in a temporary folder against scripted engines, and
// judges it by the frames they receive and by the log text. The ini must be written and the module
// folder set before nodeBackend is called; the library is unloaded before the log is read and the
// folder removed. A log that cannot be opened reads as an empty string, so the searches for
// expected lines fail and show it.
std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(AgwLibraryFile, SettingsAndLogBesideTheModule) {
    ScriptedEngine engine;
    // mkdtemp writes the final name over the Xs, so this must be an array that can be changed.
    char dir[] = "/tmp/agwnode_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = std::string(dir) + "/";
    {
        // The block closes the file before the library reads it; bogus is its sixth line, the
        // number expected in the log.
        std::ofstream ini(folder + "zel32.ini");
        ini << "[engine]\nport = " << engine.port() << "\n[node]\ncallsigns = N0AAA\nfree_buffers = 42\nbogus = 1\n";
    }
    plat::setNativeModuleFolder(folder.c_str());
    zel32::NodeBackend& node = zel32::nodeBackend();
    EXPECT_EQ(node.getFreeBuffs(), 42);
    std::int32_t s = node.findFreeStream();
    node.setAppl(s, 2, 1);
    ASSERT_TRUE(engine.waitForKind('X'));
    EXPECT_EQ(engine.framesOf('X')[0].from, "N0AAA");
    // The NUL is added as a char, because a string built from a literal would end at it.
    engine.send(frame('C', 0, "N0BBB", "N0AAA", std::string("*** CONNECTED To Station N0BBB\r") + '\0'));
    engine.send(frame('D', 0, "N0BBB", "N0AAA", "secret data\r", 0xF0));
    ASSERT_TRUE(eventually([&] {
        std::uint8_t b[300];
        std::int32_t len = 0, count = 0;
        node.getMsg(s, b, &len, &count);
        return len > 0;
    }));
    agw::unloadLibrary(false, false);
    plat::setNativeModuleFolder(nullptr);

    const std::string log = readFile(folder + "zel32.log");
    // Read at the load and again at the first open: the bad line is written once.
    const std::string bogus = "settings: line 6: [node] bogus: unknown setting";
    ASSERT_NE(log.find(bogus), std::string::npos) << log;
    // The search starts one past the first hit, so npos means there is no second one.
    EXPECT_EQ(log.find(bogus, log.find(bogus) + 1), std::string::npos) << log;
    EXPECT_NE(log.find("settings read again from"), std::string::npos) << log;
    EXPECT_NE(log.find("engine connected: 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("registered N0AAA on AGW port 0"), std::string::npos) << log;
    EXPECT_NE(log.find("link up N0AAA - N0BBB on stream 1 (incoming)"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret data"), std::string::npos) << log; // no data bytes by default
    // every line starts with its time stamp: "YYYY-MM-DD hh:mm:ss.mmm "
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // 23 characters of time stamp and a space make 24, so a line must also carry some text.
        ASSERT_GT(line.size(), 24u);
        EXPECT_EQ(line[4], '-');
        EXPECT_EQ(line[13], ':');
        EXPECT_EQ(line[19], '.');
    }
    std::remove((folder + "zel32.log").c_str());
    std::remove((folder + "zel32.ini").c_str());
    rmdir(dir);
}

TEST(AgwLibraryFile, SettingsAreReadAgainWhenTheFirstStreamIsTaken) {
    // Two engines on ports of their own show which settings the library connected with.
    ScriptedEngine engine, moved;
    char dir[] = "/tmp/agwnode_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = std::string(dir) + "/";
    // Each call replaces the whole file, and the stream closes it on return, before the library is
    // called again.
    auto writeIni = [&](std::uint16_t port, int freeBuffers, const char* calls) {
        std::ofstream ini(folder + "zel32.ini");
        ini << "[engine]\nport = " << port << "\n[node]\ncallsigns = " << calls << "\nfree_buffers = " << freeBuffers
            << "\n";
    };
    writeIni(engine.port(), 42, "N0AAA");
    plat::setNativeModuleFolder(folder.c_str());
    zel32::NodeBackend& node = zel32::nodeBackend();
    std::int32_t a = node.findFreeStream();
    node.setAppl(a, 2, 1);
    std::int32_t b = node.findFreeStream();
    node.setAppl(b, 2, 1);
    ASSERT_TRUE(engine.waitForKind('X'));
    // The new file must have no effect while a or b is held: a is given up and taken again below
    // with b still open.
    writeIni(moved.port(), 43, "N0CCC");
    node.deallocateStream(a);
    node.setAppl(a, 2, 1); // a stream is still held: not an open
    EXPECT_EQ(node.getFreeBuffs(), 42);
    node.deallocateStream(a);
    node.deallocateStream(b);
    a = node.findFreeStream();
    node.setAppl(a, 2, 1); // the driver opens again
    EXPECT_EQ(node.getFreeBuffs(), 43);
    // This one frame proves two settings at once: the port by the engine it reaches, the callsign
    // by its sender.
    ASSERT_TRUE(moved.waitFor([](const Frame& f) { return f.kind == 'X' && f.from == "N0CCC"; }, 5000));
    agw::unloadLibrary(false, false);
    plat::setNativeModuleFolder(nullptr);

    const std::string log = readFile(folder + "zel32.log");
    EXPECT_NE(log.find("settings: [node] free_buffers: 42 -> 43"), std::string::npos) << log;
    EXPECT_NE(log.find("settings: [node] callsigns: N0AAA -> N0CCC"), std::string::npos) << log;
    EXPECT_NE(
        log.find("settings: [engine] port: " + std::to_string(engine.port()) + " -> " + std::to_string(moved.port())),
        std::string::npos)
        << log;
    std::remove((folder + "zel32.log").c_str());
    std::remove((folder + "zel32.ini").c_str());
    rmdir(dir);
}

} // namespace
} // namespace agwtest
