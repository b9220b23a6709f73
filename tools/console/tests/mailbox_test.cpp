/*
 * Drives the mailbox with the two kinds of event it reacts to and inspects the writes it returns.
 * Connection reports open and close sessions by channel; data is collected into lines and answered
 * only on a channel with a caller's session. The writes come back as a list in sending order, so
 * no driver is needed here. Sessions the operator started are kept in the same list but get no
 * answers.
 */
#include "tools/console/mailbox.h"

#include <gtest/gtest.h>

namespace kivconsole {
namespace {

// Joins the data writes in order and leaves out commands, so a text check does not depend on where
// the mailbox splits its output.
std::string allData(const std::vector<MailboxWrite>& writes) {
    std::string text;
    for (const MailboxWrite& w : writes)
        if (w.kind == MailboxWrite::Data) text += w.bytes;
    return text;
}

// The parser accepts channel -1, which the mailbox itself later ignores. An empty callsign passes
// in a disconnection report, while a report that stops before "to" is refused.
TEST(Mailbox, ParsesConnectionReports) {
    struct Case {
        const char* text;
        bool ok;
        ReportKind kind;
        const char* call;
    } cases[] = {
        {"(1) CONNECTED to K1ABC", true, ReportKind::Connected, "K1ABC"},
        {"(12) READONLY to GUEST", true, ReportKind::ReadOnly, "GUEST"},
        {"(3) DISCONNECTED fm ZEL", true, ReportKind::Disconnected, "ZEL"},
        {"(3) DISCONNECTED fm ", true, ReportKind::Disconnected, ""},
        {"(-1) CONNECTED to X", true, ReportKind::Connected, "X"},
        {"(2) LINK FAILURE with W1AW", true, ReportKind::LinkFailure, "W1AW"},
        {"CHANNEL ALREADY CONNECTED", false, ReportKind::Connected, ""},
        {"() CONNECTED to X", false, ReportKind::Connected, ""},
        {"(1)CONNECTED to X", false, ReportKind::Connected, ""},
        {"(1) CONNECTED", false, ReportKind::Connected, ""},
    };
    for (const Case& c : cases) {
        ReportKind kind;
        std::string call;
        ASSERT_EQ(parseConnectionReport(c.text, &kind, &call), c.ok) << c.text;
        // After a refusal kind may be unset, since it has no initial value here, so it must not be
        // read.
        if (!c.ok) continue;
        EXPECT_EQ(kind, c.kind) << c.text;
        EXPECT_EQ(call, c.call) << c.text;
    }
}

TEST(Mailbox, GreetsEchoesListsAndSaysBye) {
    Mailbox box("N0CALL");
    std::string hello = allData(box.onCommandEvent(1, "(1) CONNECTED to K1ABC"));
    EXPECT_NE(hello.find("Hello K1ABC"), std::string::npos);
    // The prompt "N0CALL> " is 8 characters long. It ends the greeting, as it ends each answer
    // except the goodbye.
    EXPECT_EQ(hello.substr(hello.size() - 8), "N0CALL> ");
    box.onCommandEvent(2, "(2) READONLY to GUEST");

    EXPECT_EQ(allData(box.onDataEvent(1, "hello there\r")), "echo: hello there\rN0CALL> ");
    EXPECT_EQ(allData(box.onDataEvent(1, "who\r")), "Connected: 1 K1ABC, 2 GUEST\rN0CALL> ");
    EXPECT_EQ(allData(box.onDataEvent(1, "\r")), "N0CALL> ");

    std::vector<MailboxWrite> bye = box.onDataEvent(1, "BYE\r");
    // Order matters: the goodbye text has to come before the D command that ends the link.
    ASSERT_EQ(bye.size(), 2u);
    EXPECT_EQ(bye[0].kind, MailboxWrite::Data);
    EXPECT_EQ(bye[0].bytes, "73 K1ABC, goodbye.\r");
    EXPECT_EQ(bye[1].kind, MailboxWrite::Command);
    EXPECT_EQ(bye[1].channel, 1);
    EXPECT_EQ(bye[1].bytes, "D");
    // Lines after bye, before the disconnection report, get no answer.
    EXPECT_TRUE(box.onDataEvent(1, "more\r").empty());
    box.onCommandEvent(1, "(1) DISCONNECTED fm K1ABC");
    // Only channel 1 was reported gone, so the read-only caller on channel 2 stays.
    ASSERT_EQ(box.sessions().size(), 1u);
    EXPECT_EQ(box.sessions()[0].callsign, "GUEST");
    EXPECT_TRUE(box.sessions()[0].readOnly);
}

// Node data may come in pieces or several lines at once; each CR ends one line.
TEST(Mailbox, AssemblesLinesFromAnyBlocks) {
    Mailbox box("N0CALL");
    box.onCommandEvent(3, "(3) CONNECTED to K1ABC");
    EXPECT_TRUE(box.onDataEvent(3, "he").empty());
    // "he" and "llo" join into one line, the LF after the CR is dropped rather than starting
    // "second", and "thi" waits for the next block.
    EXPECT_EQ(allData(box.onDataEvent(3, "llo\r\nsecond\rthi")), "echo: hello\rN0CALL> echo: second\rN0CALL> ");
    EXPECT_EQ(allData(box.onDataEvent(3, "rd\r")), "echo: third\rN0CALL> ");
}

TEST(Mailbox, LongAnswersAreSplitIntoWritesOf256Bytes) {
    Mailbox box("N0CALL");
    box.onCommandEvent(1, "(1) CONNECTED to K1ABC");
    // The answer is 6 bytes of "echo: ", 255 of text, a CR and the 8-byte prompt, 270 in all, so
    // one write of 256 cannot hold it.
    std::vector<MailboxWrite> out = box.onDataEvent(1, std::string(255, 'x') + "\r");
    ASSERT_GE(out.size(), 2u);
    for (const MailboxWrite& w : out) EXPECT_LE(w.bytes.size(), 256u);
    EXPECT_EQ(allData(out), "echo: " + std::string(255, 'x') + "\rN0CALL> ");
}

TEST(Mailbox, LeavesOtherChannelsAlone) {
    Mailbox box("N0CALL");
    EXPECT_TRUE(box.onDataEvent(1, "nobody logged in\r").empty());
    EXPECT_TRUE(box.onDataEvent(-1, "stream of no channel\r").empty());
    EXPECT_TRUE(box.onCommandEvent(-1, "(-1) CONNECTED to X").empty());
    EXPECT_TRUE(box.onCommandEvent(0, "(0) CONNECTED to X").empty());
    EXPECT_TRUE(box.onCommandEvent(1, "CHANNEL ALREADY CONNECTED").empty());

    // The operator's own link is listed but not answered.
    box.operatorLink(2);
    // The channel was marked as the operator's before this report arrived; the report then opens a
    // session that gets no greeting. The mark does not outlast the link, as the next caller on
    // channel 2 is greeted.
    EXPECT_TRUE(box.onCommandEvent(2, "(2) CONNECTED to W1AW").empty());
    EXPECT_TRUE(box.onDataEvent(2, "hello from W1AW\r").empty());
    ASSERT_EQ(box.sessions().size(), 1u);
    EXPECT_TRUE(box.sessions()[0].operatorLink);
    box.onCommandEvent(2, "(2) DISCONNECTED fm W1AW");
    EXPECT_TRUE(box.sessions().empty());
    // A caller on the same channel later is the mailbox's again.
    EXPECT_FALSE(box.onCommandEvent(2, "(2) CONNECTED to K1ABC").empty());

    // A c command on a caller's channel does not take it from the mailbox.
    box.operatorLink(2);
    EXPECT_FALSE(box.onDataEvent(2, "hi\r").empty());

    box.reset();
    EXPECT_TRUE(box.sessions().empty());
    // Channel 2 was answered just before the reset; without its session the same data gets
    // nothing.
    EXPECT_TRUE(box.onDataEvent(2, "hi\r").empty());
}

} // namespace
} // namespace kivconsole
