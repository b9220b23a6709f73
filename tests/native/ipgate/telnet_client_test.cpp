// The system's telnet client in a terminal of its own (a pseudo-terminal) against a port, for
// each telnet_options setting: what the caller's screen shows at the password prompt and after
// a line. The client, given a port, starts in line mode and sends no telnet command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/driver_host.h"
#include "tests/support/loopback_caller.h"
#include "tests/support/port_config.h"

namespace {

constexpr char kTelnet[] = "/usr/bin/telnet";

// A telnet client on a pseudo-terminal: what it prints is the caller's screen.
class TerminalClient {
public:
    bool start(uint16_t tcp) {
        const std::string port = std::to_string(tcp);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            setenv("TERM", "dumb", 1);
            execl(kTelnet, "telnet", "127.0.0.1", port.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid_ > 0;
    }
    ~TerminalClient() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    void type(const std::string& keys) {
        ASSERT_EQ(static_cast<ssize_t>(keys.size()), write(master_, keys.data(), keys.size()));
    }
    // Reads the screen until it holds `text` after `from`; false when it does not come in time.
    bool waitFor(const std::string& text, size_t from = 0, int timeoutMs = 8000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (screen_.find(text, from) == std::string::npos) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buffer[512];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return false;
            raw_.append(buffer, static_cast<size_t>(n));
            screen_ = render(raw_);
        }
        return true;
    }
    // Waits until the client has turned its terminal's own echo off (it lets the far end echo).
    bool waitForRemoteEcho(int timeoutMs = 8000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            termios t{};
            if (tcgetattr(master_, &t) == 0 && !(t.c_lflag & ECHO)) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const std::string& screen() const { return screen_; }

private:
    // The text a terminal shows for `raw`: CR returns to the line's start, BS steps back, a
    // character overwrites what stands there; other control bytes show nothing.
    static std::string render(const std::string& raw) {
        std::vector<std::string> lines(1);
        size_t col = 0;
        for (char ch : raw) {
            if (ch == '\r') {
                col = 0;
            } else if (ch == '\n') {
                lines.emplace_back();
                col = 0;
            } else if (ch == '\b') {
                if (col > 0) --col;
            } else if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) {
                std::string& line = lines.back();
                if (line.size() <= col) line.resize(col + 1, ' ');
                line[col++] = ch;
            }
        }
        std::string out;
        for (const std::string& line : lines) out += line + "\n";
        out.pop_back();
        return out;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string raw_, screen_;
};

size_t count(const std::string& text, const std::string& word, size_t from) {
    size_t n = 0;
    for (size_t at = text.find(word, from); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}

TEST(TelnetClient, ScreenAtThePasswordPromptAndAfterALineBySetting) {
    if (access(kTelnet, X_OK) != 0) GTEST_SKIP() << kTelnet << " is not installed (.ci/install-deps.sh)";
    struct Case {
        const char* settings;
        bool remoteEcho;        // the client leaves the echo to the driver
        std::string atPassword; // the screen's password line after "sec" has been typed
        size_t helloShown;      // times a line typed shows on the screen
    } cases[] = {
        // The client sends no telnet command, so none comes back: its line mode echoes each line
        // itself and shows the password while it is typed, and the driver echoes again.
        {"telnet_options = answer\n", false, "Password : sec", 2},
        {"telnet_options = off\n", false, "Password : sec", 2},
        // Offered ECHO and SGA, the client goes to character mode: one echo, the password as *.
        {"telnet_options = offer\n", true, "Password : ***", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.settings);
        testsupport::DriverHost host("ipgate.dll", "ipgate.ini", k.settings);
        ASSERT_TRUE(host.loaded());
        host.answer = [](const char* text) -> std::intptr_t {
            const std::string t = text;
            return t == "K1ABC^password" || t == "K1ABC^secret" ? 1 : 6;
        };
        const uint16_t tcp = testsupport::freeTcpPort();
        ASSERT_EQ(1, host.open(7, testsupport::telnetConfig(tcp, 2)));
        {
            TerminalClient client;
            ASSERT_TRUE(client.start(tcp));
            ASSERT_TRUE(client.waitFor("Callsign : ")) << client.screen();
            if (k.remoteEcho) {
                ASSERT_TRUE(client.waitForRemoteEcho()) << client.screen();
            }
            client.type("k1abc\r");
            ASSERT_TRUE(client.waitFor("Password : ")) << client.screen();
            const size_t prompt = client.screen().find("Password : ");
            client.type("sec");
            ASSERT_TRUE(client.waitFor(k.atPassword, prompt)) << client.screen();
            client.type("ret\r");
            ASSERT_TRUE(host.waitForText("(1) CONNECTED to K1ABC"));
            ASSERT_TRUE(client.waitFor("******\n", prompt)) << client.screen();
            if (k.remoteEcho) {
                EXPECT_EQ(std::string::npos, client.screen().find("sec")) << client.screen();
                // Backspace reaches the driver as the terminal sends it (DEL) and erases.
                client.type("hellp\x7f"
                            "o\r");
            } else {
                client.type("hello\r");
            }
            ASSERT_TRUE(host.waitUntil([&] {
                for (const testsupport::HostEvent& e : host.events())
                    if (e.kind == KIV_KIND_DATA) return true;
                return false;
            }));
            for (const testsupport::HostEvent& e : host.events())
                if (e.kind == KIV_KIND_DATA) {
                    EXPECT_EQ("hello\r", e.data);
                }
            // Whatever the line brought is on the screen once the host's next line is.
            const size_t loggedIn = client.screen().find("******\n");
            int32_t tag = 0;
            ASSERT_EQ(1, host.write(7, KIV_KIND_DATA, 1, "END\r", 4, &tag));
            ASSERT_TRUE(client.waitFor("END\n", loggedIn)) << client.screen();
            EXPECT_EQ(k.helloShown, count(client.screen(), "hello", loggedIn)) << client.screen();
            std::printf("the caller's screen with %s%s\n", k.settings,
                        client.screen().substr(client.screen().find("Callsign : ")).c_str());
        }
        EXPECT_EQ(1, host.close(7));
    }
}

} // namespace
