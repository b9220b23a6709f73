// What the library says when [engine] kind does not fit what is at the address: a kind that
// names none, an AGW kind on a KISS TNC's port, a KISS kind on an AGW engine's port.
#include "framework/settings_file.h"
#include "agwnode/command_level.h"
#include "tests/native/agwnode/agw_fixture.h"

namespace agwtest {
namespace {

class EngineKindTest : public AgwNodeTest {
protected:
    std::int32_t openAtCommandLevel() {
        const std::int32_t s = open(1)[0];
        lib->sessionControl(s, 1, 0);
        return s;
    }
    // The connection's loss ended the stream's session: it connects again for the next command.
    void commandLevelAgain(std::int32_t s) {
        std::vector<std::int32_t> seen; // the command level's own state first, then the end
        ASSERT_TRUE(eventually([&] {
            for (std::int32_t c : stateChanges(s)) seen.push_back(c);
            return !seen.empty() && seen.back() == 0;
        }));
        lib->sessionControl(s, 1, 0);
    }
};

// A typo is an error naming the line and the kinds; nothing is called, least of all the
// address in AGW: connects are answered at once.
TEST_F(EngineKindTest, AKindThatNamesNoneReachesNoEngine) {
    std::vector<std::string> problems;
    agw::NodeSettings s = agw::readNodeSettings(
        kiv::parseSettings("[engine]\nkind = kiss_tcp\nport = " + std::to_string(engine.port()) + "\n"), problems);
    ASSERT_EQ(problems, std::vector<std::string>{"line 2: [engine] kind = kiss_tcp: not a kind; the kinds are agw, "
                                                 "kiss-tcp, kiss-serial and axudp: no engine is reached until it is one"});
    s.callsigns = {"N0AAA"};
    s.logFile = "";
    lib.reset(new agw::AgwLibrary(s, "", "test", problems));
    EXPECT_TRUE(logHas(*lib, "node library: no engine ([engine] kind is not agw, kiss-tcp, kiss-serial or axudp)"));
    EXPECT_TRUE(logHas(*lib, "settings: line 2: [engine] kind = kiss_tcp: not a kind"));
    const std::int32_t stream = openAtCommandLevel();
    write(stream, "C N0BBB\r");
    EXPECT_EQ(fetchAfterPost(stream), agw::kTextNoEngine);
    EXPECT_EQ(engine.connections(), 0);
}

// A KISS TNC's port sends KISS frames: the library says so and stops calling it.
TEST_F(EngineKindTest, AnAgwKindOnAKissPortIsToldAndNotCalledAgain) {
    engine.setKiss(true);
    make();
    const std::int32_t stream = openAtCommandLevel();
    ASSERT_TRUE(engine.waitForClient());
    engine.sendBytes({0xC0, 0x00, 0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0xE0, 0x9C, 0x60, 0x82, 0x82,
                      0x82, 0x40, 0x61, 0x03, 0xF0, 'h', 'i', 0xC0}); // a UI frame the TNC heard
    ASSERT_TRUE(eventually([&] { return logHas(*lib, "speaks KISS, not AGW: for a KISS TNC set [engine] kind = kiss-tcp"); }));
    commandLevelAgain(stream);
    write(stream, "C N0BBB\r");
    EXPECT_EQ(fetchAfterPost(stream), agw::kTextNoEngine);
    EXPECT_EQ(engine.connections(), 1);
}

// An AGW engine closes on the KISS bytes it cannot read as a frame header, before it ever sent
// a byte: the loss names the likely cause, and the texts name the TNC.
TEST_F(EngineKindTest, AKissKindOnAnAgwPortNamesTheLikelyCause) {
    agw::NodeSettings s = settings();
    s.engineKind = agw::EngineKind::KissTcp;
    make(s);
    const std::int32_t stream = openAtCommandLevel();
    ASSERT_TRUE(engine.waitForClient());
    engine.stop(); // closes the connection; nobody to call again
    ASSERT_TRUE(eventually([&] {
        return logHas(*lib, "TNC connection lost: closed by the TNC before it sent anything: if this is an AGW "
                            "engine's port, set [engine] kind = agw");
    }));
    commandLevelAgain(stream);
    write(stream, "C N0BBB\r");
    EXPECT_EQ(fetchAfterPost(stream), agw::kTextNoTnc);
}

// A serial TNC that is not there: the system's error number comes with its words.
TEST_F(EngineKindTest, ASerialPortThatCannotBeOpenedIsNamedWithTheSystemsWords) {
    agw::NodeSettings s = settings();
    s.engineKind = agw::EngineKind::KissSerial;
    s.serialDevice = "/dev/kiv-no-such-tty";
    make(s);
    open(1);
    EXPECT_TRUE(eventually([&] {
        return logHas(*lib, "KISS TNC on /dev/kiv-no-such-tty at 9600 baud not reachable (error 2 (no such file or "
                            "directory))");
    }));
}

} // namespace
} // namespace agwtest
