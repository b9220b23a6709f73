// The serial port over a pseudo-terminal: the port opens the terminal side as a TNC's tty, the
// test plays the TNC on the master side. Bytes both ways unchanged (raw 8-bit, no line
// editing or newline mapping), a quiet line, the TNC going away, and devices that do not open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"
#include "platform/sockets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes everyByteValueTwice() {
    Bytes b;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

class PseudoTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0) << errno;
        ASSERT_EQ(0, grantpt(master_));
        ASSERT_EQ(0, unlockpt(master_));
        device_ = ptsname(master_);
    }
    void TearDown() override {
        if (master_ >= 0) close(master_);
    }

    // What the TNC side receives, until count bytes or a quiet second.
    Bytes masterReceive(std::size_t count) {
        Bytes got;
        while (got.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) break;
            std::uint8_t buffer[256];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    // What the port reads, until count bytes, a quiet second or a failure.
    static Bytes portReceive(plat::SerialPort* port, std::size_t count) {
        Bytes got;
        while (got.size() < count) {
            std::uint8_t buffer[100];
            const int n = plat::serialRead(port, buffer, sizeof buffer, 1000);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    int master_ = -1;
    std::string device_;
};

TEST_F(PseudoTerminal, BytesBothWaysUnchanged) {
    plat::SerialOptions options;
    options.baud = 9600;
    int error = -1;
    plat::SerialPort* port = plat::serialOpen(device_.c_str(), options, &error);
    ASSERT_NE(nullptr, port) << error;

    const Bytes all = everyByteValueTwice(); // \r, \n, ^C, ^S, ^Q, DEL and 0xFF among them
    ASSERT_TRUE(plat::serialWrite(port, all.data(), all.size()));
    EXPECT_EQ(all, masterReceive(all.size()));

    ASSERT_EQ(static_cast<ssize_t>(all.size()), write(master_, all.data(), all.size()));
    EXPECT_EQ(all, portReceive(port, all.size()));

    std::uint8_t byte;
    EXPECT_EQ(0, plat::serialRead(port, &byte, 1, 50)) << "a quiet line reads nothing";
    EXPECT_EQ(0, plat::serialLastError(port));
    plat::serialClose(port);
}

// The wait of the thread that serves a TNC watches the port and the waker at once: a ring ends
// it (before the wait or during it) without bytes, bytes end it without a ring, and a quiet
// line without a ring reads nothing in time.
TEST_F(PseudoTerminal, AWaitForTheLineEndsWhenTheWakerRings) {
    plat::SerialPort* port = plat::serialOpen(device_.c_str(), plat::SerialOptions{});
    ASSERT_NE(nullptr, port);
    plat::Waker* waker = plat::wakerCreate();
    ASSERT_NE(nullptr, waker);
    std::uint8_t buffer[64];
    bool woken = false;

    plat::wakerSignal(waker);
    EXPECT_EQ(0, plat::serialReadOrWake(port, buffer, sizeof buffer, 60000, waker, &woken));
    EXPECT_TRUE(woken) << "a ring before the wait";
    plat::wakerDrain(waker);

    std::thread ringer([waker] { plat::wakerSignal(waker); });
    EXPECT_EQ(0, plat::serialReadOrWake(port, buffer, sizeof buffer, 60000, waker, &woken));
    EXPECT_TRUE(woken) << "a ring during the wait";
    ringer.join();
    plat::wakerDrain(waker);

    const Bytes some = {0xC0, 0x00, 0x41, 0xC0};
    ASSERT_EQ(static_cast<ssize_t>(some.size()), write(master_, some.data(), some.size()));
    const int n = plat::serialReadOrWake(port, buffer, sizeof buffer, 60000, waker, &woken);
    EXPECT_EQ(some, Bytes(buffer, buffer + std::max(n, 0)));
    EXPECT_FALSE(woken);

    EXPECT_EQ(0, plat::serialReadOrWake(port, buffer, sizeof buffer, 50, waker, &woken)) << "a quiet line";
    EXPECT_FALSE(woken);
    plat::wakerDestroy(waker);
    plat::serialClose(port);
}

TEST_F(PseudoTerminal, TheOtherSideGoingAwayFailsReadAndWrite) {
    plat::SerialPort* port = plat::serialOpen(device_.c_str(), plat::SerialOptions{});
    ASSERT_NE(nullptr, port);
    close(master_);
    master_ = -1;

    std::uint8_t buffer[16];
    EXPECT_EQ(-1, plat::serialRead(port, buffer, sizeof buffer, 1000));
    EXPECT_NE(0, plat::serialLastError(port));
    const Bytes some = {1, 2, 3};
    EXPECT_FALSE(plat::serialWrite(port, some.data(), some.size()));
    plat::serialClose(port);
}

TEST_F(PseudoTerminal, AWriteTheOtherSideNeverTakesFailsInTime) {
    // A TNC that stops reading (or holds CTS low): the writer gets its thread back.
    plat::SerialOptions options;
    options.baud = 921600;
    options.writeTimeoutMs = 100;
    plat::SerialPort* port = plat::serialOpen(device_.c_str(), options);
    ASSERT_NE(nullptr, port);
    const Bytes lots(200 * 1000, 0x55); // far more than the terminal buffers hold
    EXPECT_FALSE(plat::serialWrite(port, lots.data(), lots.size()));
    EXPECT_EQ(ETIMEDOUT, plat::serialLastError(port));
    plat::serialClose(port);
}

TEST(SerialPort, DevicesThatDoNotOpen) {
    const struct {
        const char* name;
        const char* device;
        int baud;
        int error;
    } table[] = {
        {"no such device", "/dev/kiv-no-such-tty", 9600, ENOENT},
        {"not a terminal", "/dev/null", 9600, ENOTTY},
        {"a baud rate the system lacks", "/dev/null", 12345, EINVAL},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        plat::SerialOptions options;
        options.baud = row.baud;
        int error = 0;
        EXPECT_EQ(nullptr, plat::serialOpen(row.device, options, &error));
        EXPECT_EQ(row.error, error);
    }
}

// The words for an error number as a log line takes them; a number the system has no words for
// gives none rather than its "Unknown error N".
TEST(SerialPort, ErrorNumbersInTheSystemsWords) {
    EXPECT_EQ("no such file or directory", plat::serialErrorText(ENOENT));
    EXPECT_EQ("", plat::serialErrorText(99999));
}

} // namespace
