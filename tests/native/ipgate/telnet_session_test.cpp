// The login dialogue and the line editing over one channel record, with a scripted host.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ipgate/telnet_session.h"
#include "kivdrv.h"

using namespace ipgate;
using namespace std::string_literals;

namespace {

// Plays both the caller's connection and the host for a dialogue under test. Bytes for the caller
// pile up in sent, in the order the dialogue produces them, so echoes, prompts and telnet replies
// can be compared as one string. Host answers come from a script, while requests, events and
// failed logins are recorded for the checks afterwards.
class ScriptedSink : public SessionSink {
public:
    // The callsign request and each password request take one answer from the front. A test that
    // scripts too few gets 0, which the dialogue treats as a refusal, so a request too many tends
    // to show up as a Clear result.
    std::deque<std::intptr_t> answers; // one per request; 0 when the script runs out
    std::string sent;
    std::vector<std::string> requests;
    std::vector<std::pair<int32_t, std::string>> events;
    // Set to false, this makes request() report that the channel was taken away while the host was
    // being asked. The scripted answer is still filled in, so a dialogue that looked at it in
    // spite of the false result would be caught.
    bool served = true;
    int failures = 0; // failed logins reported

    void loginFailed() override { ++failures; }

    void send(const void* bytes, int count) override { sent.append(static_cast<const char*>(bytes), count); }
    bool request(const char* text, std::intptr_t* answer) override {
        requests.push_back(text);
        *answer = 0;
        if (!answers.empty()) {
            *answer = answers.front();
            answers.pop_front();
        }
        return served;
    }
    // The length decides how much is copied, so NUL bytes and data without a terminator arrive in
    // the record intact.
    void event(int32_t kind, const void* bytes, int32_t length) override {
        events.push_back({kind, std::string(static_cast<const char*>(bytes), static_cast<size_t>(length))});
    }
    std::vector<std::string> texts(int32_t kind) const {
        std::vector<std::string> out;
        for (auto& e : events)
            if (e.first == kind) out.push_back(e.second);
        return out;
    }
};

// Builds a record as if its caller had got as far as the given state. Everything else is zero: no
// callsign, no tries, an empty line, no telnet negotiation. A test that starts at AwaitPassword
// therefore sees requests with nothing before the caret, such as "^pw". The memset requires
// TelnetDialogue to stay plain data without constructors or members that own memory.
TelnetDialogue caller(int32_t state = AwaitCallsign, TelnetOptions options = TelnetOptions::Answer) {
    TelnetDialogue c;
    std::memset(&c, 0, sizeof c);
    c.state = state;
    c.options = options;
    return c;
}

// Each call is one block as it might come from the socket, on channel 3, which is why the expected
// event texts start with "(3)". The length is taken from the string, so embedded NULs are fed too,
// provided the caller built the string with a length or the s suffix; a bare literal ends at its
// first NUL.
FeedResult feed(TelnetDialogue& c, ScriptedSink& sink, const std::string& bytes) {
    return feedBlock(c, 3, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), sink);
}

const std::string kPrompt = "Password : ";
// The text after a bad callsign ends with the next callsign prompt, so tests that expect it must
// not add a prompt of their own.
std::string invalid(const std::string& call) { return "Invalid callsign \"" + call + "\" !\r\n\r\nCallsign : "; }

// The CR ends the line and the LF behind it belongs to the same line end. Were it taken as a
// second, empty line, another "Password : " would follow in the sent text.
TEST(Login, LowerCaseCallsignIsEchoedAsTypedAndAskedForInUpperCase) {
    TelnetDialogue c = caller();
    ScriptedSink sink;
    sink.answers = {1};
    EXPECT_EQ(FeedResult::Keep, feed(c, sink, "k1abc\r\n"));
    EXPECT_EQ("k1abc\r\n" + kPrompt, sink.sent);
    EXPECT_EQ(std::vector<std::string>{"K1ABC^password"}, sink.requests);
    EXPECT_EQ(AwaitPassword, c.state);
    EXPECT_STREQ("K1ABC", c.remoteCall);
    EXPECT_EQ(0, c.linePos);
}

// The password may be typed ahead of its prompt, so both requests come out of a single feed call.
// Type-ahead stops there: what follows the password's line end in that block reaches neither the
// host nor the line buffer, hence linePos 0.
TEST(Login, WholeLoginInOneBlockGoesOnWithTheTypeAhead) {
    TelnetDialogue c = caller();
    ScriptedSink sink;
    sink.answers = {1, 1};
    EXPECT_EQ(FeedResult::Keep, feed(c, sink, "k1abc\r\nsecret\r\nafter"));
    EXPECT_EQ("k1abc\r\n" + kPrompt + "******\r\n", sink.sent);
    EXPECT_EQ((std::vector<std::string>{"K1ABC^password", "K1ABC^secret"}), sink.requests);
    EXPECT_EQ(std::vector<std::string>{"(3) CONNECTED to K1ABC"}, sink.texts(KIV_KIND_COMMAND));
    EXPECT_TRUE(sink.texts(KIV_KIND_DATA).empty()); // bytes after the password's line end are dropped
    EXPECT_EQ(Connected, c.state);
    EXPECT_EQ(0, c.linePos);
}

// If the rest of the block were kept, "secret" would be taken as the next callsign: it would be
// echoed in clear and sent to the host as SECRET^password. The single request and the sent text
// ending at the new prompt rule that out.
TEST(Login, BadCallsignDropsTheTypedAheadPassword) {
    TelnetDialogue c = caller();
    ScriptedSink sink;
    sink.answers = {2};
    feed(c, sink, "k1abc\r\nsecret\r\n");
    EXPECT_EQ("k1abc\r\n" + invalid("K1ABC"), sink.sent);
    EXPECT_EQ(1u, sink.requests.size());
    EXPECT_EQ(AwaitCallsign, c.state);
    EXPECT_EQ(1, c.attempts);
}

// Answers to the callsign request and what they lead to.
struct AnswerCase {
    const char* name;
    std::vector<std::intptr_t> answers; // callsign, then password
    FeedResult result;
    int32_t state;
    std::string sentAfterEcho; // what follows "k1\r\n" (and "Password : **\r\n")
    std::vector<std::string> commands;
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, DriverActsAsTheTableSays) {
    const AnswerCase& k = GetParam();
    TelnetDialogue c = caller();
    ScriptedSink sink;
    sink.answers.assign(k.answers.begin(), k.answers.end());
    // Callsign and password go in as one block, so the callsign's answer alone decides whether the
    // password is looked at. With {4} the feed ends at the first request and sends nothing after
    // the echo.
    EXPECT_EQ(k.result, feed(c, sink, "k1\r\npw\r\n")) << k.name;
    // After Clear the caller of feedBlock is the one to free the record, so its state is not
    // compared; the Free in those table rows is only a filler.
    if (k.result != FeedResult::Clear) {
        EXPECT_EQ(k.state, c.state) << k.name;
    }
    EXPECT_EQ("k1\r\n" + k.sentAfterEcho, sink.sent) << k.name;
    EXPECT_EQ(k.commands, sink.texts(KIV_KIND_COMMAND)) << k.name;
}

const std::string kRo = "\r\nUnregistered callsign. Read-only access\r\n\r\n";
// For the callsign, answers 1, 3, 5 and 6 lead to the password prompt, and 4, 0, 7 and -1 refuse.
// For the password, 1 admits, 3 and 5 admit read-only, 6 asks again and 2, 4, 7 and 0 refuse. The
// same number can thus mean different things at the two steps: 6 goes on after a callsign but is a
// bad password. Read-only callers also end up Connected and differ in the notice and the READONLY
// event.
INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    ::testing::Values(
        AnswerCase{"ask 1 admit", {1, 1}, FeedResult::Keep, Connected, kPrompt + "**\r\n", {"(3) CONNECTED to K1"}},
        AnswerCase{"ask 3 admit", {3, 1}, FeedResult::Keep, Connected, kPrompt + "**\r\n", {"(3) CONNECTED to K1"}},
        AnswerCase{
            "ask 5 read-only 3", {5, 3}, FeedResult::Keep, Connected, kPrompt + "**\r\n" + kRo, {"(3) READONLY to K1"}},
        AnswerCase{
            "ask 6 read-only 5", {6, 5}, FeedResult::Keep, Connected, kPrompt + "**\r\n" + kRo, {"(3) READONLY to K1"}},
        AnswerCase{"bad password", {1, 6}, FeedResult::Keep, AwaitPassword, kPrompt + "**\r\n" + kPrompt, {}},
        AnswerCase{"password 2 refuses", {1, 2}, FeedResult::Clear, Free, kPrompt + "**\r\n", {}},
        AnswerCase{"password 4 refuses", {1, 4}, FeedResult::Clear, Free, kPrompt + "**\r\n", {}},
        AnswerCase{"password 7 refuses", {1, 7}, FeedResult::Clear, Free, kPrompt + "**\r\n", {}},
        AnswerCase{"password 0 refuses", {1, 0}, FeedResult::Clear, Free, kPrompt + "**\r\n", {}},
        AnswerCase{"callsign 4 refuses", {4}, FeedResult::Clear, Free, "", {}},
        AnswerCase{"callsign 0 refuses", {0}, FeedResult::Clear, Free, "", {}},
        AnswerCase{"callsign 7 refuses", {7}, FeedResult::Clear, Free, "", {}},
        AnswerCase{"callsign -1 refuses", {-1}, FeedResult::Clear, Free, "", {}}),
    [](const ::testing::TestParamInfo<AnswerCase>& i) {
        // GoogleTest accepts no blanks or signs in a parameter name, so each becomes an
        // underscore: "callsign -1 refuses" turns into callsign__1_refuses. Names must still
        // differ after that, or the suite fails to register.
        std::string n = i.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// Four wrong tries each bring the prompt back; the fifth returns Clear and sends the closing text
// in place of the usual reply. The second half does the same for passwords, where the accepted
// callsign uses up the first scripted answer.
TEST(Login, FiveTriesForEachStep) {
    TelnetDialogue c = caller();
    ScriptedSink sink;
    sink.answers = {2, 2, 2, 2, 2};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(FeedResult::Keep, feed(c, sink, "x\r"));
    EXPECT_EQ(FeedResult::Clear, feed(c, sink, "x\r"));
    std::string expected;
    for (int i = 0; i < 4; ++i) expected += "x\r\n" + invalid("X");
    EXPECT_EQ(expected + "x\r\n" + kTooManyTriesText, sink.sent);

    TelnetDialogue p = caller();
    ScriptedSink s2;
    s2.answers = {1, 6, 6, 6, 6, 6};
    feed(p, s2, "x\r");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(FeedResult::Keep, feed(p, s2, "y\r"));
    EXPECT_EQ(FeedResult::Clear, feed(p, s2, "y\r"));
    std::string e2 = "x\r\n" + kPrompt;
    for (int i = 0; i < 4; ++i) e2 += "*\r\n" + kPrompt;
    EXPECT_EQ(e2 + "*\r\n" + kTooManyTriesText, s2.sent);
}

// Two bad callsigns come first, then four bad passwords and a good one. With one count for both
// steps the third bad password would be the fifth failure and end the login; with a count reset at
// the password step the fifth password is still allowed, and it admits.
TEST(Login, PasswordStepCountsItsOwnTries) {
    TelnetDialogue c = caller();
    ScriptedSink sink;
    sink.answers = {2, 2, 1, 6, 6, 6, 6, 1};
    feed(c, sink, "a\r");
    feed(c, sink, "a\r");
    feed(c, sink, "a\r"); // third try accepted: the password step starts at 0
    EXPECT_EQ(0, c.attempts);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(FeedResult::Keep, feed(c, sink, "p\r"));
    EXPECT_EQ(FeedResult::Keep, feed(c, sink, "p\r"));
    EXPECT_EQ(Connected, c.state);
}

// A password request that reads like a callsign request ("CALL^password") would get a host's
// "ask for the password" answer, which admits here: the driver answers it as a bad password.
TEST(Login, PasswordThatReadsLikeACallsignRequestIsABadPasswordWithoutAsking) {
    // The request is the callsign, a caret and the typed text, so it ends in "^password" when the
    // typed text is exactly "password" or itself ends in "^password". These three cover both ways;
    // the second would have read K1ABC^X^password.
    for (const char* typed : {"password", "X^password", "^password"}) {
        TelnetDialogue c = caller();
        ScriptedSink sink;
        // The first 1 accepts the callsign. The five that remain would admit the caller at once if
        // any of the passwords reached the host.
        sink.answers = {1, 1, 1, 1, 1, 1}; // a host that would admit whatever it is asked
        feed(c, sink, "k1abc\r");
        // Drops the callsign's echo and first password prompt, so that the comparison below covers
        // the five password tries alone.
        sink.sent.clear();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(FeedResult::Keep, feed(c, sink, std::string(typed) + "\r")) << typed;
            EXPECT_EQ(AwaitPassword, c.state) << typed;
            EXPECT_EQ(i + 1, c.attempts) << typed;
        }
        EXPECT_EQ(FeedResult::Clear, feed(c, sink, std::string(typed) + "\r")) << typed << ": the fifth try ends it";
        EXPECT_EQ(std::vector<std::string>{"K1ABC^password"}, sink.requests) << typed << ": the host is not asked";
        std::string stars(std::string(typed).size(), '*'), expected;
        for (int i = 0; i < 4; ++i) expected += stars + "\r\n" + kPrompt;
        EXPECT_EQ(expected + stars + "\r\n" + kTooManyTriesText, sink.sent) << typed;
        // Each try counts as a failed login although no request was made, so a count kept from
        // these reports does not miss them.
        EXPECT_EQ(5, sink.failures) << typed;
        EXPECT_TRUE(sink.texts(KIV_KIND_COMMAND).empty()) << typed;
    }
    // Passwords that merely hold the word are asked about as usual.
    for (const char* typed : {"Password", "passwords", "mypassword", "password^x"}) {
        TelnetDialogue c = caller();
        ScriptedSink sink;
        sink.answers = {1, 1};
        feed(c, sink, "k1\r");
        feed(c, sink, std::string(typed) + "\r");
        EXPECT_EQ("K1^" + std::string(typed), sink.requests.back()) << typed;
        EXPECT_EQ(Connected, c.state) << typed;
    }
}

TEST(Login, BadCallsignsBadPasswordsAndRefusalsAreFailedLogins) {
    struct Case {
        std::vector<std::intptr_t> answers; // callsign, then password
        int failures;
    };
    // The whole "k1\rpw\r" is one block. For {2} the count stays at 1 because the typed-ahead "pw"
    // is dropped with the bad callsign; taken as a second callsign, it would draw the 0 of the
    // empty script and count again. Read-only logins, {5, 3} and {6, 5}, are not failures.
    const Case cases[] = {
        {{1, 1}, 0}, {{5, 3}, 0}, {{6, 5}, 0}, {{2}, 1},    {{4}, 1},    {{0}, 1},
        {{7}, 1},    {{1, 6}, 1}, {{1, 2}, 1}, {{1, 4}, 1}, {{1, 0}, 1}, {{1, 7}, 1},
    };
    for (const Case& k : cases) {
        TelnetDialogue c = caller();
        ScriptedSink sink;
        sink.answers.assign(k.answers.begin(), k.answers.end());
        feed(c, sink, "k1\rpw\r");
        EXPECT_EQ(k.failures, sink.failures) << k.answers[0] << ", " << (k.answers.size() > 1 ? k.answers[1] : -1);
    }
}

// The dot is taken off the callsign and sets the mode for the rest of the connection. Backspace
// still edits the password, so "pw", BS, "x" is asked as "px". Once connected, the channel has no
// line editing or echo: LF, NUL and BS reach the host as data.
TEST(Login, LeadingDotMakesTheChannelTransparent) {
    TelnetDialogue c = caller();
    ScriptedSink sink;
    sink.answers = {1, 1};
    feed(c, sink, ".k1.ab\r");
    EXPECT_EQ(kPrompt, sink.sent);                                        // no echo of the callsign nor of its line end
    EXPECT_EQ(std::vector<std::string>{"K1.AB^password"}, sink.requests); // a later dot is kept
    sink.sent.clear();
    feed(c, sink, "pw\bx\r");
    EXPECT_EQ("\b \b\r", sink.sent); // no "*", but the erase and the line end as it came
    EXPECT_EQ("K1.AB^px", sink.requests.back());
    EXPECT_EQ(Connected, c.state);
    sink.sent.clear();
    // The explicit length of 5 keeps the NUL and the BS behind it; as a bare literal the block
    // would end after the LF.
    feed(c, sink, std::string("ab\n\0\b", 5));
    EXPECT_EQ("", sink.sent);
    EXPECT_EQ(std::string("ab\n\0\b", 5), sink.texts(KIV_KIND_DATA).at(0)); // one event, as it came
}

// Of the 12 bytes only k, 1, a and b are kept, and the BS then takes the a away, leaving K1B. The
// blank is dropped like the tab, the control bytes, the NUL and the bytes above 127, and dropped
// bytes are not echoed either.
TEST(Login, OnlyPrintableCharactersAreKept) {
    TelnetDialogue c = caller();
    ScriptedSink sink;
    sink.answers = {1, 1};
    feed(c, sink, std::string("\bk 1\t\x01\x80\xfe\0a\bb", 12) + "\r");
    EXPECT_EQ("k1a\b \bb\r\n" + kPrompt, sink.sent); // BS on the empty line sends nothing
    EXPECT_EQ("K1B^password", sink.requests.at(0));
}

// A line end with nothing before it: the prompt again, no try counted and the host not asked.
TEST(Login, EmptyCallsignLineIsAskedAgainWithoutTheHost) {
    struct Case {
        const char* name;
        std::string typed, sent;
    } cases[] = {
        {"CR", "\r", "\r\nCallsign : "},
        {"CR LF", "\r\n", "\r\nCallsign : "},
        {"LF", "\n", "Callsign : "},
        {"blanks only", " \t\r", "\r\nCallsign : "},
        {"erased", "k\b\r", "k\b \b\r\nCallsign : "},
        {"a lone dot", ".\r", "Callsign : "},
        {"two Enters", "\r\r", "\r\nCallsign : \r\nCallsign : "},
    };
    for (const Case& k : cases) {
        TelnetDialogue c = caller();
        ScriptedSink sink;
        sink.answers = {2};
        // Six rounds are one more than the five tries a step allows, so a blank line that counted
        // as a try would show as a Clear result by the fifth round. The lone dot also sends no
        // line end, because it makes the channel transparent before the line turns out to be
        // empty.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(FeedResult::Keep, feed(c, sink, k.typed)) << k.name;
        std::string sent;
        for (int i = 0; i < 6; ++i) sent += k.sent;
        EXPECT_EQ(sent, sink.sent) << k.name;
        EXPECT_TRUE(sink.requests.empty()) << k.name;
        EXPECT_EQ(0, c.attempts) << k.name;
        EXPECT_EQ(0, sink.failures) << k.name;
        // The callsign typed next, in the same block, is asked about as usual.
        feed(c, sink, k.typed + "k1\r");
        EXPECT_EQ(std::vector<std::string>{"K1^password"}, sink.requests) << k.name;
        // The scripted 2 is still there for this first real callsign, and its refusal is the first
        // try counted after seven rounds of blank lines.
        EXPECT_EQ(1, c.attempts) << k.name;
    }
}

// A blank line right after the callsign is its Enter pressed twice: asked again without a try
// and without the host, in the same block or the next. A blank line after that, or after a
// wrong password, is a password as typed.
TEST(Login, BlankLineRightAfterTheCallsignIsAskedAgain) {
    struct Case {
        const char* name;
        // Each turn is a feedBlock call of its own. The second row puts the blank line in a later
        // block, which works only if the record remembers between calls that the callsign was just
        // entered.
        std::vector<std::string> turns;
        std::string sent;
        std::vector<std::string> requests;
    } cases[] = {
        {"CR CR in one block", {"k1\r\r", "pw\r"}, "k1\r\nPassword : \r\nPassword : **\r\n", {"K1^password", "K1^pw"}},
        {"CR LF twice, the second in the next block",
         {"k1\r\n", "\r\n", "pw\r\n"},
         "k1\r\nPassword : \r\nPassword : **\r\n",
         {"K1^password", "K1^pw"}},
        {"CR NUL twice", {"k1\r\0\r\0pw\r\0"s}, "k1\r\nPassword : \r\nPassword : **\r\n", {"K1^password", "K1^pw"}},
        {"LF twice", {"k1\n\npw\n"}, "k1Password : Password : **", {"K1^password", "K1^pw"}},
        {"three Enters: the third is an empty password",
         {"k1\r\r\r"},
         "k1\r\nPassword : \r\nPassword : \r\n",
         {"K1^password", "K1^"}},
        {"typed and erased first: an empty password",
         {"k1\r", "x\b\r"},
         "k1\r\nPassword : *\b \b\r\n",
         {"K1^password", "K1^"}},
    };
    for (const Case& k : cases) {
        TelnetDialogue c = caller();
        ScriptedSink sink;
        // One answer for the callsign and one for the password. A blank line that was wrongly
        // asked about would use up the second 1 and admit the caller with the request "K1^",
        // before "pw" was read.
        sink.answers = {1, 1};
        for (const std::string& turn : k.turns) feed(c, sink, turn);
        EXPECT_EQ(k.sent, sink.sent) << k.name;
        EXPECT_EQ(k.requests, sink.requests) << k.name;
    }
    // After a wrong password a blank line is one more try.
    TelnetDialogue c = caller();
    ScriptedSink sink;
    sink.answers = {1, 6, 6};
    feed(c, sink, "k1\rno\r");
    feed(c, sink, "\r");
    EXPECT_EQ((std::vector<std::string>{"K1^password", "K1^no", "K1^"}), sink.requests);
    EXPECT_EQ(2, c.attempts);
}

// DEL, which most clients send for Backspace, erases like BS, except on a transparent channel.
TEST(Login, DelErasesLikeBackspace) {
    struct Case {
        const char* name;
        int32_t state;
        std::string typed, sent, request;
    } cases[] = {
        {"callsign", AwaitCallsign, "k1x\x7f\r", "k1x\b \b\r\nPassword : ", "K1^password"},
        {"callsign, DEL on the empty line", AwaitCallsign, "\x7fk1\r", "k1\r\nPassword : ", "K1^password"},
        {"transparent callsign: dropped", AwaitCallsign, ".k1x\x7f\r", "Password : ", "K1X^password"},
        {"password", AwaitPassword, "pwx\x7f\r", "***\b \b\r\n", "^pw"},
    };
    // In the transparent row DEL is thrown away as an unprintable byte and the x before it stays,
    // giving K1X; BS would have erased it. The password row starts without a callsign, so its
    // request begins with the caret.
    for (const Case& k : cases) {
        TelnetDialogue c = caller(k.state);
        ScriptedSink sink;
        sink.answers = {1, 1};
        feed(c, sink, k.typed);
        EXPECT_EQ(k.sent, sink.sent) << k.name;
        ASSERT_EQ(1u, sink.requests.size()) << k.name;
        EXPECT_EQ(k.request, sink.requests[0]) << k.name;
    }
}

// A lone LF does end both lines, as the prompt and the stars show, but only a CR is answered with
// CR LF. The sent text therefore runs on without a break.
TEST(Login, LfLineEndSendsNoEcho) {
    TelnetDialogue c = caller();
    ScriptedSink sink;
    sink.answers = {1, 1};
    feed(c, sink, "ab\npw\n");
    EXPECT_EQ("ab" + kPrompt + "**", sink.sent);
}

// Telnet option negotiation that real clients send first never reaches the callsign.
TEST(Login, TelnetCommandsAreSkippedWhole) {
    // The pieces are joined with + because a hex escape takes in every hex digit that follows:
    // "\x23abc" in one literal would be a single oversized escape instead of the byte 0x23 and
    // three letters.
    const std::string iac = "\xff";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"will 34", iac + "\xfb\x22" + "k1abc\r"},
        {"do 39 and dont 33", iac + "\xfd\x27" + iac + "\xfe\x21" + "k1abc\r"},
        {"wont 35 between letters", "k1" + iac + "\xfc\x23" + "abc\r"},
        {"two-byte commands", iac + "\xf1" + "k1" + iac + iac + "abc" + iac + "\xf9\r"},
        {"subnegotiation", iac + "\xfa\x18\x01" + "XTERM" + iac + "\xf0" + "k1abc\r"},
        {"subnegotiation with escaped IAC", iac + "\xfa\x18" + iac + iac + "ab" + iac + "\xf0" + "k1abc\r"},
    };
    for (const Case& k : cases) {
        // The cut visits every position, including the middle of a command or of a doubled IAC, so
        // the parser has to keep its place in the record between calls. At split 0 and at the full
        // length one of the two blocks is empty, which must change nothing.
        for (size_t split = 0; split <= k.bytes.size(); ++split) {
            TelnetDialogue c = caller();
            ScriptedSink sink;
            sink.answers = {1};
            feed(c, sink, k.bytes.substr(0, split));
            feed(c, sink, k.bytes.substr(split));
            ASSERT_EQ(std::vector<std::string>{"K1ABC^password"}, sink.requests) << k.name << " split " << split;
        }
    }
}

TEST(Login, TelnetCommandsInThePasswordAreSkippedToo) {
    TelnetDialogue c = caller();
    ScriptedSink sink;
    sink.answers = {1, 1};
    feed(c, sink, "k1\r");
    feed(c, sink, "\xff\xfb\x01pw\xff\xfd\x03\r");
    EXPECT_EQ("K1^pw", sink.requests.at(1));
}

// The zeroed record stands for a caller that has sent no telnet command during the login. For such
// a caller 255 is an ordinary byte, both in the event and in the echo, which only gains the LF
// after the CR.
TEST(Login, AfterTheLoginIacIsData) {
    TelnetDialogue c = caller(Connected);
    ScriptedSink sink;
    feed(c, sink, "\xff\xfb\x22x\r");
    EXPECT_EQ(std::vector<std::string>{"\xff\xfb\x22x\r"}, sink.texts(KIV_KIND_DATA));
    EXPECT_EQ("\xff\xfb\x22x\r\n", sink.sent);
}

const std::string kIac = "\xff";
// Lets transparent channels be compared by their bytes alone, since there the number of events
// depends on how the input was cut.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}
const std::string kWillEcho = "\xff\xfb\x01", kWillSga = "\xff\xfb\x03";

// How the driver meets a client's telnet commands, by the port's setting.
TEST(TelnetOptions, RepliesByTheSetting) {
    const std::string doEcho = kIac + "\xfd\x01", doSga = kIac + "\xfd\x03";
    const std::string willTtype = kIac + "\xfb\x18", willNaws = kIac + "\xfb\x1f";
    // With Answer, the first real command from the client brings out WILL ECHO and WILL SGA, once;
    // agreement to those gets no reply. Other requests are met with WONT and other offers with
    // DONT, repeated for a repeated request. A refused ECHO gets one WONT ECHO, a second refusal
    // gets silence, and a later DO ECHO turns it on again with WILL ECHO. With Offer the two WILLs
    // are already in the greeting, so they are not sent again.
    struct Case {
        const char* name;
        TelnetOptions options;
        std::string typed; // before the callsign "k1\r\n"
        std::string replies;
    } cases[] = {
        {"answer: no commands, none sent", TelnetOptions::Answer, "", ""},
        {"answer: IAC IAC is no command", TelnetOptions::Answer, kIac + kIac, ""},
        {"answer: ECHO and SGA asked for", TelnetOptions::Answer, doEcho + doSga, kWillEcho + kWillSga},
        {"answer: offers of the client refused", TelnetOptions::Answer, willTtype + willNaws + doEcho,
         kWillEcho + kWillSga + kIac + "\xfe\x18" + kIac + "\xfe\x1f"},
        {"answer: other options of ours refused", TelnetOptions::Answer, kIac + "\xfd\x06" + kIac + "\xfd\x06",
         kWillEcho + kWillSga + kIac + "\xfc\x06" + kIac + "\xfc\x06"},
        {"answer: a refused echo is acknowledged once", TelnetOptions::Answer,
         doEcho + kIac + "\xfe\x01" + kIac + "\xfe\x01" + kIac + "\xfc\x18" + doEcho,
         kWillEcho + kWillSga + kIac + "\xfc\x01" + kWillEcho},
        {"answer: a two-byte command and a subnegotiation", TelnetOptions::Answer,
         kIac + "\xf1" + kIac + "\xfa\x18\x01" + kIac + kIac + kIac + "\xf0", kWillEcho + kWillSga},
        {"offer: the client agrees", TelnetOptions::Offer, doEcho + doSga, ""},
        {"offer: the client refuses the echo", TelnetOptions::Offer, kIac + "\xfe\x01" + doSga, kIac + "\xfc\x01"},
        {"off: never a reply", TelnetOptions::Off, willTtype + doEcho + kIac + "\xfd\x06", ""},
    };
    for (const Case& k : cases) {
        TelnetDialogue c;
        std::memset(&c, 0, sizeof c);
        char greeting[kGreetingBytes];
        // beginLogin prepares the record and writes the greeting, returning its length. The text
        // is built from that length because the offer adds option bytes behind the prompt.
        int n = beginLogin(c, k.options, "N0CALL", greeting);
        const std::string offered = k.options == TelnetOptions::Offer ? kWillEcho + kWillSga : "";
        EXPECT_EQ("N0CALL BBS - TELNET Access\r\n\r\nCallsign : " + offered, std::string(greeting, n)) << k.name;
        ScriptedSink sink;
        sink.answers = {1};
        feed(c, sink, k.typed + "k1\r\n");
        // The typed callsign is echoed in every row, even where the client refused ECHO. Replies
        // come first because the commands were typed before it.
        EXPECT_EQ(k.replies + "k1\r\n" + kPrompt, sink.sent) << k.name;
        EXPECT_EQ(std::vector<std::string>{"K1^password"}, sink.requests) << k.name;
    }
}

// Once a caller has negotiated, its later telnet commands are taken out of the data of a
// channel that is not transparent; with the setting off, or a caller that never negotiated, or
// a transparent channel, they are data as they came.
TEST(TelnetOptions, CommandsAfterTheLoginByTheSettingAndTheChannel) {
    // One line with each kind of command inside: a request, a doubled 255 and a subnegotiation.
    // Taken apart, it leaves a, b, one 255, c and CR as data. The echo holds the refusal of option
    // 0x18 where the request stood, and the 255 doubled again for the client.
    const std::string line =
        "a" + kIac + "\xfd\x18" + "b" + kIac + kIac + "c" + kIac + "\xfa\x18\x01" + kIac + "\xf0\r";
    struct Case {
        const char* name;
        TelnetOptions options;
        std::string login;
        std::string echo, data;
    } cases[] = {
        {"negotiated", TelnetOptions::Answer, kIac + "\xfd\x01" + "k1\rpw\r",
         "a" + kIac + "\xfc\x18" + "b\xff\xff" + "c\r\n", "ab\377c\r"},
        {"offered and agreed", TelnetOptions::Offer, kIac + "\xfd\x01" + "k1\rpw\r",
         "a" + kIac + "\xfc\x18" + "b\xff\xff" + "c\r\n", "ab\377c\r"},
        {"never negotiated", TelnetOptions::Answer, "k1\rpw\r", line + "\n", line},
        {"offered, never answered", TelnetOptions::Offer, "k1\rpw\r", line + "\n", line},
        {"setting off", TelnetOptions::Off, kIac + "\xfd\x01" + "k1\rpw\r", line + "\n", line},
        {"transparent", TelnetOptions::Answer, kIac + "\xfd\x01" + ".k1\rpw\r", "", line},
    };
    for (const Case& k : cases) {
        TelnetDialogue c;
        std::memset(&c, 0, sizeof c);
        char greeting[kGreetingBytes];
        beginLogin(c, k.options, "N0CALL", greeting);
        ScriptedSink sink;
        sink.answers = {1, 1};
        // Fed a byte at a time, the three bytes of the DO ECHO come in three calls. The offer
        // alone does not count as negotiated: in the row without an answer from the client, the
        // line stays raw.
        for (char ch : k.login) feed(c, sink, std::string(1, ch));
        ASSERT_EQ(Connected, c.state) << k.name;
        sink.sent.clear();
        feed(c, sink, line);
        EXPECT_EQ(k.echo, sink.sent) << k.name;
        EXPECT_EQ(std::vector<std::string>{k.data}, sink.texts(KIV_KIND_DATA)) << k.name;
    }
}

// The dialogue gives the same result however the caller's bytes are cut into blocks: each turn
// (what the caller sends after a prompt) is fed whole and in blocks of every size.
TEST(Login, SameResultWhateverTheBlocks) {
    struct Case {
        const char* name;
        TelnetOptions options;
        std::vector<std::intptr_t> answers;
        // Turns are needed because the dialogue drops what follows a bad callsign or a completed
        // password in the same block. A whole session fed at once would lose "hi" after the
        // password, while the same session in single bytes would keep it.
        std::vector<std::string> turns;
        std::vector<std::string> requests;
        std::vector<std::string> data;
    } cases[] = {
        {"CR LF ends each line",
         TelnetOptions::Answer,
         {1, 1},
         {"k1\r\n", "pw\r\n", "hi\r\n"},
         {"K1^password", "K1^pw"},
         {"hi\r"}},
        {"LF alone and CR alone",
         TelnetOptions::Answer,
         {1, 1},
         {"k1\n", "pw\r", "hi\r"},
         {"K1^password", "K1^pw"},
         {"hi\r"}},
        {"a bad callsign, then again",
         TelnetOptions::Answer,
         {2, 1, 6, 1},
         {"x1\r\n", "k1\r\n", "no\r\n", "pw\r\n"},
         {"X1^password", "K1^password", "K1^no", "K1^pw"},
         {}},
        {"empty lines and erases",
         TelnetOptions::Answer,
         {1, 1},
         {"\r\n", "\r\n", "kx\1771\r\n", "pw\b\bpw\r\n", "ab\177c\r\n"},
         {"K1^password", "K1^pw"},
         {"ac\r"}},
        {"a client that negotiates",
         TelnetOptions::Answer,
         {1, 1},
         {"\xff\xfd\x01\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f", "k1\r\0"s, "p\xff\xfd\x01w\r\0\xff\xfa\x18\x01\xff\xf0"s,
          "a\xff\xff\xff\xfd\x05\r\0"s},
         {"K1^password", "K1^pw"},
         {"a\xff\r"}},
        {"offered",
         TelnetOptions::Offer,
         {1, 1},
         {"\xff\xfd\x01\xff\xfd\x03", "k1\r\n", "pw\r\n", "x\r\n"},
         {"K1^password", "K1^pw"},
         {"x\r"}},
        {"setting off",
         TelnetOptions::Off,
         {1, 1},
         {"\xff\xfd\x01", "k1\r\n", "pw\r\n", "\xff\xfd\x01\r\n"},
         {"K1^password", "K1^pw"},
         {"\xff\xfd\x01\r"}},
        {"Enter twice after the callsign",
         TelnetOptions::Answer,
         {1, 1},
         {"k1\r\n\r\n", "pw\r\n", "hi\r\n"},
         {"K1^password", "K1^pw"},
         {"hi\r"}},
        {"transparent",
         TelnetOptions::Answer,
         {1, 1},
         {".k1\r\n", "pw\r\n", "raw\r\n"},
         {"K1^password", "K1^pw"},
         {"raw\r\n"}},
    };
    for (const Case& k : cases) {
        struct Outcome {
            std::string sent;
            std::vector<std::string> requests, commands, data;
        };
        // Plays the session from a fresh record and script, cutting each turn separately so that
        // no block spans two turns. With size 1 the LF or NUL after a CR arrives alone and must
        // still be taken as part of that line end.
        auto run = [&](size_t size) {
            TelnetDialogue c;
            std::memset(&c, 0, sizeof c);
            char greeting[kGreetingBytes];
            beginLogin(c, k.options, "N0CALL", greeting);
            ScriptedSink sink;
            sink.answers.assign(k.answers.begin(), k.answers.end());
            for (const std::string& turn : k.turns)
                for (size_t at = 0; at < turn.size(); at += size) feed(c, sink, turn.substr(at, size));
            return Outcome{sink.sent, sink.requests, sink.texts(KIV_KIND_COMMAND), sink.texts(KIV_KIND_DATA)};
        };
        // The uncut run is checked against the table first; the runs with smaller blocks are then
        // compared with it, so they cannot all agree on a wrong result unnoticed.
        const Outcome whole = run(kLineBytes);
        EXPECT_EQ(k.requests, whole.requests) << k.name;
        EXPECT_EQ(std::vector<std::string>{"(3) CONNECTED to K1"}, whole.commands) << k.name;
        EXPECT_EQ(k.data, whole.data) << k.name;
        for (size_t size = 1; size < kLineBytes; ++size) {
            const Outcome cut = run(size);
            ASSERT_EQ(whole.sent, cut.sent) << k.name << " blocks of " << size;
            ASSERT_EQ(whole.requests, cut.requests) << k.name << " blocks of " << size;
            ASSERT_EQ(whole.commands, cut.commands) << k.name << " blocks of " << size;
            // A transparent channel hands on each block as it came, lines are lines.
            if (k.turns[0][0] == '.')
                ASSERT_EQ(join(whole.data), join(cut.data)) << k.name << " blocks of " << size;
            else
                ASSERT_EQ(whole.data, cut.data) << k.name << " blocks of " << size;
        }
    }
}

// Callsigns near the size of remoteCall (99 characters) and of a login line (255).
TEST(Login, LongCallsignsAreCutNeverOverrun) {
    // The echo shows all that was typed, while the stored callsign, the request and the "Invalid
    // callsign" text stop at 99 characters. 254 is the longest line whose line end is still seen.
    for (int length : {98, 99, 100, 254}) {
        TelnetDialogue c = caller();
        ScriptedSink sink;
        sink.answers = {2};
        feed(c, sink, std::string(static_cast<size_t>(length), 'a') + "\r");
        std::string cut(static_cast<size_t>(length < 99 ? length : 99), 'A');
        ASSERT_EQ(1u, sink.requests.size()) << length;
        EXPECT_EQ(cut + "^password", sink.requests[0]) << length;
        EXPECT_EQ(cut, c.remoteCall) << length;
        EXPECT_EQ(std::string(static_cast<size_t>(length), 'a') + "\r\n" + invalid(cut), sink.sent) << length;
    }
    // A full line (255 characters) ignores everything after it, its line end included.
    for (int length : {255, 256, 300}) {
        TelnetDialogue c = caller();
        ScriptedSink sink;
        // The dialogue keeps such a caller but takes in nothing more, not even an erase or a CR
        // that would finish the line. In the port it is the login time limit that ends the
        // connection.
        EXPECT_EQ(FeedResult::Keep, feed(c, sink, std::string(static_cast<size_t>(length), 'b') + "\r"));
        feed(c, sink, "\r\n");
        EXPECT_TRUE(sink.requests.empty()) << length;
        EXPECT_EQ(255, c.linePos) << length;
        EXPECT_EQ(std::string(255, 'b'), sink.sent) << length;
    }
}

// The longest request there is: 99 characters of the callsign, the caret and 254 of the password
// make 354, or 355 with the terminating NUL. A buffer for the request text must hold that much.
TEST(Login, LongPasswordFitsTheRequestText) {
    TelnetDialogue c = caller();
    ScriptedSink sink;
    sink.answers = {1, 1};
    feed(c, sink, std::string(120, 'c') + "\r");
    feed(c, sink, std::string(254, 'p') + "\r");
    ASSERT_EQ(2u, sink.requests.size());
    EXPECT_EQ(std::string(99, 'C') + "^" + std::string(254, 'p'), sink.requests[1]);
}

TEST(Login, ChannelTakenAwayDuringTheRequestStopsAtOnce) {
    TelnetDialogue c = caller();
    ScriptedSink sink;
    sink.answers = {1, 1};
    sink.served = false;
    // Abandon differs from Clear in that the record may no longer belong to this connection. The
    // dialogue must therefore stop without another send, event or request, and the typed-ahead
    // password stays unread.
    EXPECT_EQ(FeedResult::Abandon, feed(c, sink, "k1\r\npw\r\n"));
    EXPECT_EQ("k1\r\n", sink.sent); // nothing after the request
    EXPECT_EQ(1u, sink.requests.size());
}

// Line editing of a connected channel, checked for every way of cutting the bytes into blocks.
TEST(LineEditing, SameResultWhateverTheBlocks) {
    struct Case {
        const char* name;
        std::string in;
        std::string echo;
        std::vector<std::string> lines;
        int left; // bytes still held in the line
    } cases[] = {
        {"word and CR LF", "hello\r\n", "hello\r\n", {"hello\r"}, 0},
        {"LF and NUL ignored", std::string("a\nb\0c\r", 6), "abc\r\n", {"abc\r"}, 0},
        {"erase", "ab\bc\r", "ab\b \bc\r\n", {"ac\r"}, 0},
        {"erase on empty line", "\b\bx", "x", {}, 1},
        {"two lines", "a\rb\rc", "a\r\nb\r\nc", {"a\r", "b\r"}, 1},
        {"controls and high bytes kept", "\x01\x80\xff\r", "\x01\x80\xff\r\n", {"\x01\x80\xff\r"}, 0},
        {"DEL erases", "ab\177\177\177c\r", "ab\b \b\b \bc\r\n", {"c\r"}, 0},
    };
    // A line goes to the host with its CR but no LF, while the caller's echo gets both. In "ab",
    // BS, "c", CR the erase is echoed as BS, blank, BS and the host gets "ac\r". An erase on an
    // empty line sends nothing, so the third DEL in the last row leaves no trace.
    for (const Case& k : cases) {
        for (size_t size = 1; size <= k.in.size(); ++size) {
            TelnetDialogue c = caller(Connected);
            ScriptedSink sink;
            for (size_t at = 0; at < k.in.size(); at += size) feed(c, sink, k.in.substr(at, size));
            ASSERT_EQ(k.echo, sink.sent) << k.name << " blocks of " << size;
            ASSERT_EQ(k.lines, sink.texts(KIV_KIND_DATA)) << k.name << " blocks of " << size;
            ASSERT_EQ(k.left, c.linePos) << k.name;
        }
    }
}

TEST(LineEditing, LongLinesComeIn256ByteEvents) {
    struct Case {
        size_t length;
        size_t events;
        int left;
    } cases[] = {{255, 0, 255}, {256, 1, 0}, {257, 1, 1}, {300, 1, 44}, {10000, 39, 16}};
    // A connected line is handed over when it reaches 256 bytes, without waiting for a CR: 10000
    // bytes give 39 events, 9984 bytes, and 16 remain. The echo shows no break at these cuts.
    // After exactly 256 bytes nothing is left, so the CR that follows comes as an event of one
    // byte.
    for (const Case& k : cases) {
        TelnetDialogue c = caller(Connected);
        ScriptedSink sink;
        std::string in(k.length, 'z');
        for (size_t at = 0; at < in.size(); at += 256) feed(c, sink, in.substr(at, 256));
        auto lines = sink.texts(KIV_KIND_DATA);
        ASSERT_EQ(k.events, lines.size()) << k.length;
        for (auto& l : lines) EXPECT_EQ(256u, l.size());
        EXPECT_EQ(k.left, c.linePos) << k.length;
        EXPECT_EQ(in, sink.sent) << k.length;
        // The next CR ends what is left as a line of its own.
        feed(c, sink, "\r");
        EXPECT_EQ(static_cast<size_t>(k.left) + 1, sink.texts(KIV_KIND_DATA).back().size());
    }
}

TEST(SendConversion, CrBecomesCrLfAndLfIsLeftOut) {
    TelnetDialogue c = caller(Connected);
    ScriptedSink sink;
    // The CR gains an LF and each LF in the input is dropped, so CR LF does not double up. The
    // lone LF between b and c disappears, which joins the two.
    sendToChannel(c, sink, "a\rb\nc\r\n", 7);
    EXPECT_EQ("a\r\nbc\r\n", sink.sent);
    c.transparent = 1;
    sink.sent.clear();
    sendToChannel(c, sink, "a\rb\nc\r\n", 7);
    EXPECT_EQ("a\rb\nc\r\n", sink.sent);
    // To a caller that negotiated, a byte 255 goes doubled (IAC IAC); to others as it is.
    c.transparent = 0;
    sink.sent.clear();
    sendToChannel(c, sink, "\xff\r", 2);
    EXPECT_EQ("\xff\r\n", sink.sent);
    c.telnet = kTelnetNegotiated;
    sink.sent.clear();
    sendToChannel(c, sink, "\xff\r", 2);
    EXPECT_EQ("\xff\xff\r\n", sink.sent);
    c.telnet = 0;
    // A block of only CRs doubles; longer blocks than a line are converted whole.
    c.transparent = 0;
    sink.sent.clear();
    // 600 CRs are the largest growth possible without doubled 255s: two bytes out for each one in.
    std::string many(600, '\r');
    sendToChannel(c, sink, many.data(), static_cast<int>(many.size()));
    EXPECT_EQ(1200u, sink.sent.size());
}

// The check looks for CR or LF over the full given length: the last row has its CR behind a NUL,
// and the row before it has the LF as byte 256.
TEST(SendConversion, OnlyBlocksWithALineEndNeedConverting) {
    struct Case {
        std::string bytes;
        bool lineEnd;
    } cases[] = {
        {"", false},
        {"plain text", false},
        {std::string("nul\0inside", 11), false},
        {"ends\r", true},
        {"\nstarts", true},
        {std::string(255, 'x') + "\n", true},
        {std::string("\0\r", 2), true},
    };
    for (const Case& c : cases) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(c.lineEnd, needsConversion(bytes, static_cast<int>(c.bytes.size()))) << c.bytes.size();
        // A block without a line end reads the same converted, so it may go unconverted.
        if (!c.lineEnd) {
            // Twice the input covers a block made of CRs alone. The extra byte gives the empty
            // block a real buffer, as data() of an empty vector may be null.
            std::vector<uint8_t> out(2 * c.bytes.size() + 1);
            int n = convertLineEnds(bytes, static_cast<int>(c.bytes.size()), out.data());
            EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n)));
        }
    }
}

} // namespace
