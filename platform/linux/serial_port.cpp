// termios implementation of platform/serial_port.h: a tty in raw mode, read and written
// without blocking behind poll().
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/linux/waker_descriptor.h"
#include "platform/serial_port.h"

namespace plat {

struct SerialPort {
    int fd;
    int writeTimeoutMs;
    int baud;
    std::atomic<int> lastError; // set by the reading and the writing thread
};

namespace {

// Only exact rates from the table are accepted; for another rate, *speed is left unset and the
// result is false. The lookup is needed because termios takes B constants, not plain numbers.
bool speedOf(int baud, speed_t* speed) {
    static const struct {
        int baud;
        speed_t speed;
    } kSpeeds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},    {9600, B9600},
                   {19200, B19200},   {38400, B38400},   {57600, B57600},  {115200, B115200},
                   {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const auto& s : kSpeeds)
        if (s.baud == baud) {
            *speed = s.speed;
            return true;
        }
    return false;
}

// Records the error; -1 for serialRead's result.
int fail(SerialPort* port, int error) {
    port->lastError = error;
    return -1;
}

bool writeFailed(SerialPort* port, int error) {
    fail(port, error);
    return false;
}

} // namespace

// On failure returns nullptr with an errno value in *error, which may be null; on success *error
// isn't written. The caller owns the port and ends it with serialClose.
SerialPort* serialOpen(const char* device, const SerialOptions& options, int* error) {
    int dummy = 0;
    int& err = error ? *error : dummy;
    speed_t speed;
    if (!device || !speedOf(options.baud, &speed)) {
        err = EINVAL;
        return nullptr;
    }
    // O_NOCTTY keeps the tty from becoming the process's controlling terminal. O_NONBLOCK keeps
    // the open from waiting for a carrier and later reads and writes from blocking.
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return nullptr;
    }
    termios tio{};
    // Also turns away a path that opens but isn't a terminal.
    if (::tcgetattr(fd, &tio) != 0) {
        // Saved before close, which may overwrite errno.
        err = errno;
        ::close(fd);
        return nullptr;
    }
    ::cfmakeraw(&tio);
    // cfmakeraw leaves stop bits and hardware flow control as they were, so they are cleared here
    // for 8 data bits, no parity and one stop bit. CLOCAL ignores the modem status lines, CREAD
    // enables the receiver.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    if (options.rtsCts) tio.c_cflag |= CRTSCTS;
    // Without software flow control, data bytes that equal XON or XOFF pass through as data.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once with what has arrived.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        err = errno;
        ::close(fd);
        return nullptr;
    }
    ::tcflush(fd, TCIOFLUSH);
    auto* port = new (std::nothrow) SerialPort{fd, options.writeTimeoutMs, options.baud, 0};
    if (!port) {
        err = ENOMEM;
        ::close(fd);
    }
    return port;
}

void serialClose(SerialPort* port) {
    if (!port) return;
    ::close(port->fd);
    delete port;
}

namespace {
// Reads the port once poll found it ready (revents): the count, 0 for nothing after all, -1.
int readReady(SerialPort* port, short revents, void* buffer, std::size_t capacity) {
    if (revents & POLLNVAL) return fail(port, EBADF);
    const ssize_t n = ::read(port->fd, buffer, capacity);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    // Readable or hung up, yet nothing to read: the device is gone (a pty whose other side
    // closed reads EIO, an unplugged adapter end of file).
    return fail(port, n < 0 ? errno : EIO);
}
} // namespace

int serialRead(SerialPort* port, void* buffer, std::size_t capacity, int timeoutMs) {
    if (capacity == 0) return 0;
    pollfd p{port->fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : fail(port, errno);
    if (ready == 0) return 0;
    return readReady(port, p.revents, buffer, capacity);
}

int serialReadOrWake(SerialPort* port, void* buffer, std::size_t capacity, int timeoutMs, Waker* waker, bool* woken) {
    *woken = false;
    if (capacity == 0) return 0;
    pollfd p[2] = {{port->fd, POLLIN, 0}, {wakerDescriptor(waker), POLLIN, 0}};
    const int ready = ::poll(p, 2, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : fail(port, errno);
    *woken = p[1].revents != 0;
    if (p[0].revents == 0) return 0;
    return readReady(port, p[0].revents, buffer, capacity);
}

// Sends all bytes or fails. On failure part of the data may already have been written, and the
// count isn't reported.
bool serialWrite(SerialPort* port, const void* data, std::size_t count) {
    using Clock = std::chrono::steady_clock;
    // The bytes' own time on the line (10 bits each) on top of the allowed wait.
    const long long lineMs = static_cast<long long>(count) * 10 * 1000 / port->baud;
    // One deadline for the whole write, not for each piece. For 960 bytes at 9600 baud the line
    // time is 960 * 10 * 1000 / 9600 = 1000 ms, added to the port's write timeout.
    const auto deadline = Clock::now() + std::chrono::milliseconds(port->writeTimeoutMs + lineMs);
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
        const ssize_t n = ::write(port->fd, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        // A full output buffer or a signal isn't an error; both go on to the deadline check and
        // the wait below.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return writeFailed(port, errno);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return writeFailed(port, ETIMEDOUT);
        pollfd p{port->fd, POLLOUT, 0};
        // A timeout or an interrupted wait goes round again: write is tried once more before the
        // deadline is judged.
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return writeFailed(port, errno);
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return writeFailed(port, EIO);
    }
    // The kernel has accepted all the bytes; some may still be on their way out.
    return true;
}

int serialLastError(const SerialPort* port) { return port->lastError; }

std::string serialErrorText(int error) {
    std::string words = std::strerror(error);
    if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return words.compare(0, 13, "unknown error") == 0 ? std::string() : words; // "Unknown error N"
}

} // namespace plat
