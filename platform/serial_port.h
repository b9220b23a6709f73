// A serial port as a KISS TNC is reached: raw bytes, 8 data bits, no parity, one stop bit, no
// flow control unless asked. Win32: a COM port ("COM3"); Linux: a tty device path (natively the
// tests use a pseudo-terminal).
//
// Failures come back as the system's error number (GetLastError / errno). A port that goes away
// while open (a USB adapter unplugged) makes serialRead or serialWrite fail: the caller closes it
// and opens the device again until that succeeds.
//
// One thread may read while another writes; two threads must not read (or write) at once, and
// serialClose comes when neither a read nor a write is under way.
#pragma once
#include <cstddef>
#include <string>

namespace plat {

struct SerialPort;
struct Waker; // platform/sockets.h

struct SerialOptions {
    int baud = 9600;
    bool rtsCts = false; // hardware flow control: RTS/CTS handshake
    // A write that has not left within this long fails (a TNC holding CTS low must not block
    // the writer for ever); the time of the bytes at the baud rate is added to it.
    int writeTimeoutMs = 5000;
};

// Opens the device. nullptr on failure, with the error number in *error when error is given:
// no such device, in use, a baud rate the system does not offer, settings refused.
SerialPort* serialOpen(const char* device, const SerialOptions& options, int* error = nullptr);
void serialClose(SerialPort* port);

// Reads what has arrived, up to capacity bytes, waiting at most timeoutMs (0 to 60000) for the
// first byte. Returns the count (> 0), 0 when nothing came in time, -1 when the port failed.
int serialRead(SerialPort* port, void* buffer, std::size_t capacity, int timeoutMs);

// The same, but a ring of the waker ends the wait as well: then *woken is set (the waker is
// not drained) and what has arrived is still returned. The thread that serves a TNC waits so for
// the port and the node at once.
int serialReadOrWake(SerialPort* port, void* buffer, std::size_t capacity, int timeoutMs, Waker* waker, bool* woken);

// Writes all count bytes. False when the port failed or the bytes did not leave in time.
bool serialWrite(SerialPort* port, const void* data, std::size_t count);

// The error number of the port's last failed read or write; 0 while none has failed.
int serialLastError(const SerialPort* port);

// The system's words for such an error number, in English where the system has them, starting
// in lower case and without a final full stop ("file not found"); "" when it has none.
std::string serialErrorText(int error);

} // namespace plat
