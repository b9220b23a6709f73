// The node's command level: what a stream that the host connects itself talks to.
#include <cstring>

#include "agwnode/command_level.h"
#include "tests/native/agwnode/agw_fixture.h"

namespace agwtest {
namespace {

// Drives one stream through the node's command level: the host writes lines, the scripted engine
// records the frames they cause and sends back link events, and the stream's fetched text and
// state are compared. SetUp leaves the stream in session and names N0HOST as the calling station,
// so the tests start by typing commands. Order matters throughout: a test waits for the connect
// frame before answering it, and waits for a post before fetching. Engine texts end in a NUL,
// kNul, which the host must not receive.
const std::string kNul(1, '\0');

class CommandLevel : public AgwNodeTest {
protected:
    std::int32_t s = 0;
    void SetUp() override {
        make();
        s = openLinked(1)[0];
        // Control 1 starts the session at the command level with no far station involved; control
        // 2, used further down, ends it.
        lib->sessionControl(s, 1, 0);
        ASSERT_TRUE(window.waitPost(s, agw::kBitState));
        // Reading the state also takes the change: a second read with nothing new gives {1, 0},
        // which later tests rely on.
        ASSERT_EQ(state(s), std::make_pair(1, 1));
        // This call becomes the source of later connects; without it the frames would not carry
        // N0HOST.
        write(s, "*** Linked to N0HOST\r");
    }
    // The C command, and the engine's answer.
    void linkUp(const std::string& call = "N0BBB") {
        write(s, "C " + call + "\r");
        ASSERT_TRUE(engine.waitForKind('C'));
        // The engine's answer names the far station as sender and N0HOST as receiver, the reverse
        // of the connect frame.
        engine.send(frame('C', 0, call, "N0HOST", "*** CONNECTED With Station " + call + "\r" + kNul));
        ASSERT_EQ(fetchAfterPost(s), "*** CONNECTED With Station " + call + "\r");
    }
};

TEST_F(CommandLevel, ConnectsAtOnceToTheNodeAndNeverSendsTheLinkedToLine) {
    EXPECT_EQ(callsign(s), "N0AAA"); // the node's own call
    // Without the barrier the check could pass merely because a wrongly queued frame had not
    // reached the engine yet.
    barrier();
    EXPECT_TRUE(engine.framesOf('D').empty());
    EXPECT_EQ(fetch(s), "");
}

TEST_F(CommandLevel, ConnectUsesTheLinkedToCallAndHoldsDataUntilTheLinkIsUp) {
    // The text behind the first carriage return is already data for the link, though it came in
    // the same write as the command.
    write(s, "C n0bbb\rheld one\r");
    write(s, "held two\r");
    ASSERT_TRUE(engine.waitForKind('C'));
    Frame c = engine.framesOf('C')[0];
    EXPECT_EQ(c.from, "N0HOST");
    EXPECT_EQ(c.to, "N0BBB");
    EXPECT_EQ(c.port, 0);
    // Two writes of 9 bytes each are held, 18 in all, and they count as one frame.
    EXPECT_EQ(lib->txCount(s), 1); // held, in frames
    barrier();
    EXPECT_TRUE(engine.framesOf('D').empty()); // the engine drops data sent before the link is up
    engine.send(frame('C', 0, "N0BBB", "N0HOST", std::string("*** CONNECTED With Station N0BBB\r") + kNul));
    EXPECT_EQ(fetchAfterPost(s), "*** CONNECTED With Station N0BBB\r");
    ASSERT_TRUE(eventually([&] { return dataSent("N0HOST", "N0BBB") == "held one\rheld two\r"; }));

    // linked: everything is data, a "C" line too
    write(s, "C N0XXX\r");
    // The whole history is compared, so this also proves that the held bytes went out once, in
    // order and ahead of the new line.
    ASSERT_TRUE(eventually([&] { return dataSent("N0HOST", "N0BBB") == "held one\rheld two\rC N0XXX\r"; }));
    engine.send(frame('D', 0, "N0BBB", "N0HOST", "hello\r", 0xF0));
    EXPECT_EQ(fetchAfterPost(s), "hello\r");
}

TEST_F(CommandLevel, HeldDataBeyondItsBoundIsReportedNotSent) {
    write(s, "C N0BBB\r");
    ASSERT_TRUE(engine.waitForKind('C'));
    // The bound is 32768 bytes and 32778 are written, so 32768 go out and the notice counts the
    // other 10.
    write(s, std::string(32 * 1024 + 10, 'h'));
    engine.send(frame('C', 0, "N0BBB", "N0HOST", std::string("*** CONNECTED With Station N0BBB\r") + kNul));
    ASSERT_TRUE(eventually([&] { return dataSent("N0HOST", "N0BBB").size() == 32 * 1024; }));
    EXPECT_EQ(fetchAfterPost(s), "*** CONNECTED With Station N0BBB\r*** 10 bytes not sent\r");
}

TEST_F(CommandLevel, LinkAnnouncementIsNeverSentOnAir) {
    linkUp();
    write(s, "*** Linked to N0XYZ\r");
    // This line shows that the one before it was swallowed: data leaves in order, so the
    // announcement would have arrived ahead of it.
    write(s, "after\r");
    ASSERT_TRUE(eventually([&] { return dataSent("N0HOST", "N0BBB") == "after\r"; }));
}

TEST_F(CommandLevel, ConnectViaDigipeatersAndOnANamedPort) {
    // Command letters work in lower case, and digipeaters may be separated by commas, spaces or
    // both.
    write(s, "c 2 N0BBB-3 v R1, R2-7 R3\r");
    ASSERT_TRUE(engine.waitForKind('v'));
    Frame v = engine.framesOf('v')[0];
    EXPECT_EQ(v.port, 1); // node port 2
    EXPECT_EQ(v.from, "N0HOST");
    EXPECT_EQ(v.to, "N0BBB-3");
    // The via data is a count byte and then one 10-byte field per digipeater, padded with NULs: 1
    // + 3 * 10 = 31 bytes here.
    std::string expected(1, '\3');
    for (const char* d : {"R1", "R2-7", "R3"}) {
        std::string field(10, '\0');
        std::memcpy(&field[0], d, std::strlen(d));
        expected += field;
    }
    EXPECT_EQ(text(v), expected);
}

TEST_F(CommandLevel, AnswersBadLinesWithTheNodesTexts) {
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"?\r", agw::kTextHelp},
        {"help\r", agw::kTextHelp},
        {"X N0BBB\r", agw::kTextUnknown},
        {"C\r", agw::kTextBadCall},
        {"C N0BBB-16\r", agw::kTextBadCall},
        {"C TOOLONGCALL\r", agw::kTextBadCall},
        {"C N0BBB V\r", agw::kTextBadCall},
        {"C N0BBB X R1\r", agw::kTextBadCall},
        {"C N0BBB V R1 R2 R3 R4 R5 R6 R7 R8\r", agw::kTextTooManyDigis},
        {"C 9 N0BBB\r", agw::kTextNoPort}, // mapped below: only node ports 1 and 2
        {"*** Linked to not/a/call\r", agw::kTextBadCall},
    };
    // A second library replaces the one from SetUp, with an explicit port table, so that port 9
    // has no entry. The stream must then be opened and put in session again.
    agw::NodeSettings st = settings();
    st.ports = {{1, 0}, {2, 1}};
    make(st);
    s = openLinked(1)[0];
    lib->sessionControl(s, 1, 0);
    for (const Case& c : cases) {
        write(s, c.line);
        // Fetching before the next write ties each answer to its own line, and shows that an error
        // leaves the command level working.
        EXPECT_EQ(fetchAfterPost(s), c.answer) << c.line;
    }
    EXPECT_TRUE(engine.framesOf('C').empty());
    EXPECT_TRUE(engine.framesOf('v').empty());
}

TEST_F(CommandLevel, LineTypedInPiecesIsOneCommand) {
    // Nothing is run until the carriage return arrives; the three pieces then read as "C N0BBB".
    write(s, "C N0");
    write(s, "BBB");
    write(s, "\r");
    ASSERT_TRUE(engine.waitForKind('C'));
    EXPECT_EQ(engine.framesOf('C')[0].to, "N0BBB");
}

TEST_F(CommandLevel, FailedConnectReturnsTheEnginesTextAndDropsHeldData) {
    write(s, "C N0ZZZ\r");
    ASSERT_TRUE(engine.waitForKind('C'));
    // No carriage return is needed here: while connecting, bytes are held as they come, and these
    // 5 are the count in the notice.
    write(s, "12345");
    engine.send(frame('d', 0, "N0ZZZ", "N0HOST", std::string("*** DISCONNECTED RETRYOUT With N0ZZZ\r") + kNul));
    EXPECT_EQ(fetchAfterPost(s), "*** DISCONNECTED RETRYOUT With N0ZZZ\r*** 5 bytes not sent\r");
    // State 1 with change 0: the failed connect ended no session, so the host is told of it by
    // text alone.
    EXPECT_EQ(state(s), std::make_pair(1, 0)); // still at the command level
    barrier();
    EXPECT_TRUE(engine.framesOf('D').empty());
    // and the command level works again
    write(s, "?\r");
    EXPECT_EQ(fetchAfterPost(s), agw::kTextHelp);
}

// Writes that look like the command level's D and B: once linked (and while linking) they are
// the far station's data like any other; only the host's disconnect ends the link.
const char* const kCommandLookalikes[] = {"B",   "D",   "b",     "d",     "B\r",  "b\r",
                                          "d\r", "D\r", "D\r\n", "BYE\r", "\x42", "\x64"};

TEST_F(CommandLevel, CommandLookalikesAreDataOnceLinked) {
    write(s, "C N0BBB\r");
    ASSERT_TRUE(engine.waitForKind('C'));
    std::string expected;
    // These are written before the engine answers, so expected begins with "D\rb" and the
    // lookalikes follow it.
    for (const char* w : {"D\r", "b"}) { // while the connect is out: held like any data
        write(s, w);
        expected += w;
    }
    engine.send(frame('C', 0, "N0BBB", "N0HOST", "*** CONNECTED With Station N0BBB\r" + kNul));
    ASSERT_EQ(fetchAfterPost(s), "*** CONNECTED With Station N0BBB\r");
    for (const char* w : kCommandLookalikes) {
        write(s, w);
        expected += w;
    }
    ASSERT_TRUE(eventually([&] { return dataSent("N0HOST", "N0BBB") == expected; })) << dataSent("N0HOST", "N0BBB");
    barrier();
    EXPECT_TRUE(engine.framesOf('d').empty());
    EXPECT_EQ(state(s), std::make_pair(1, 0));

    // the host's disconnect ends link and session; the B command still ends a session at the command level
    lib->sessionControl(s, 2, 0);
    // Only now may a d frame appear; the check above found none after all the lookalikes.
    ASSERT_TRUE(engine.waitForKind('d'));
    EXPECT_EQ(engine.framesOf('d')[0].to, "N0BBB");
    ASSERT_TRUE(window.waitPost(s, agw::kBitState));
    EXPECT_EQ(state(s), std::make_pair(0, 1));
    lib->sessionControl(s, 1, 0);
    ASSERT_TRUE(window.waitPost(s, agw::kBitState));
    EXPECT_EQ(state(s), std::make_pair(1, 1));
    // The same letter that was data on the link is a command here, because the new session has no
    // far station.
    write(s, "b\r");
    ASSERT_TRUE(window.waitPost(s, agw::kBitState));
    EXPECT_EQ(state(s), std::make_pair(0, 1));
}

TEST_F(AgwNodeTest, CommandLookalikesAreDataOnAnIncomingLink) {
    make();
    std::int32_t st = openLinked(1)[0];
    // The far station made this link, so the stream never passed through the command level; its
    // data must still not be read as commands.
    incomingLink(st);
    std::string expected;
    for (const char* w : kCommandLookalikes) {
        write(st, w);
        expected += w;
    }
    ASSERT_TRUE(eventually([&] { return dataSent("N0AAA", "N0BBB") == expected; }));
    barrier();
    EXPECT_TRUE(engine.framesOf('d').empty());
}

TEST_F(CommandLevel, SevenDigipeatersAreAcceptedEightRefused) {
    write(s, "C N0BBB V D1 D2 D3 D4 D5 D6 D7 D8\r");
    EXPECT_EQ(fetchAfterPost(s), agw::kTextTooManyDigis);
    // The refusal left no connect pending, so the corrected line can follow on the same stream.
    write(s, "C N0BBB V D1 D2 D3 D4 D5 D6 D7\r");
    ASSERT_TRUE(engine.waitForKind('v'));
    const Frame v = engine.framesOf('v')[0];
    ASSERT_EQ(v.data.size(), 1u + 7 * 10);
    EXPECT_EQ(v.data[0], 7);
    // The seventh field starts at 1 + 6 * 10 = 61, and its NUL padding ends the string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v.data[61])), "D7");
}

TEST_F(CommandLevel, FarEndDisconnectKeepsTheHostAtCommandLevel) {
    linkUp();
    engine.send(frame('d', 0, "N0BBB", "N0HOST", std::string("*** DISCONNECTED From Station N0BBB\r") + kNul));
    EXPECT_EQ(fetchAfterPost(s), "*** DISCONNECTED From Station N0BBB\r");
    EXPECT_EQ(lib->txCount(s), 0);
    // The calling station is kept after the link ends: no new "Linked to" line is written, yet the
    // answer addressed to N0HOST still finds the stream.
    linkUp("N0CCC"); // a second link from the same session
}

TEST_F(CommandLevel, LinkResetIsReportedAsDisconnectThenConnect) {
    linkUp();
    // A second connect for a pair already linked means the link was reset. The engine sends no
    // disconnect, so the library supplies that text itself.
    engine.send(frame('C', 0, "N0BBB", "N0HOST", std::string("*** CONNECTED To Station N0BBB\r") + kNul));
    ASSERT_TRUE(window.waitPost(s, agw::kBitData));
    ASSERT_TRUE(eventually(
        [&] { return fetch(s) == "*** DISCONNECTED From Station N0BBB\r*** CONNECTED To Station N0BBB\r"; }));
}

TEST_F(CommandLevel, HostDisconnectWhileConnectingEndsTheLinkWhenItComesUp) {
    write(s, "C N0BBB\r");
    ASSERT_TRUE(engine.waitForKind('C'));
    // The host's session ends at once, but the library must remember the pending connect so that
    // it can end the link if it comes up.
    lib->sessionControl(s, 2, 0);
    ASSERT_TRUE(window.waitPost(s, agw::kBitState));
    EXPECT_EQ(state(s), std::make_pair(0, 1));
    EXPECT_TRUE(engine.framesOf('d').empty()); // the engine would ignore it while it tries
    engine.send(frame('C', 0, "N0BBB", "N0HOST", std::string("*** CONNECTED With Station N0BBB\r") + kNul));
    // The late link is closed by the library, as no stream is left to use it.
    ASSERT_TRUE(engine.waitForKind('d'));
    EXPECT_EQ(fetch(s), ""); // nothing reaches a stream that left the link
}

TEST_F(CommandLevel, ConnectWithoutEngineFailsAtOnce) {
    engine.stop();
    ASSERT_TRUE(window.waitPost(s, agw::kBitState)); // the engine's loss ends the session
    EXPECT_EQ(state(s), std::make_pair(0, 1));
    // The session can start with the engine gone; only the connect command needs it, and it is
    // answered at once instead of being held.
    lib->sessionControl(s, 1, 0);
    write(s, "C N0BBB\r");
    EXPECT_EQ(fetchAfterPost(s), agw::kTextNoEngine);
}

} // namespace
} // namespace agwtest
