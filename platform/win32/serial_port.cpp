// Win32 implementation of platform/serial_port.h: a COM port opened for overlapped I/O, so that
// a read waiting for bytes does not hold up a write from another thread (synchronous I/O on one
// handle is done one call at a time).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "platform/serial_port.h"
#include "platform/win32/waker_event.h"

namespace plat {

struct SerialPort {
    HANDLE handle;
    HANDLE readEvent;
    HANDLE writeEvent;
    COMMTIMEOUTS timeouts;
    int writeTimeoutMs;
    int baud;
    std::atomic<int> lastError; // set by the reading and the writing thread
};

namespace {

constexpr int kLongestReadMs = 60000; // a read's longest wait
constexpr int kWithoutWakerMs = 20;

// "COM3" and other bare names become "\\.\COM3": the only form that reaches COM10 and above.
std::string devicePath(const char* device) {
    if (std::strncmp(device, "\\\\.\\", 4) == 0) return device;
    return std::string("\\\\.\\") + device;
}

bool configure(HANDLE h, const SerialOptions& options) {
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return false;
    dcb.BaudRate = static_cast<DWORD>(options.baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = options.rtsCts ? TRUE : FALSE;
    dcb.fRtsControl = options.rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE; // many TNCs want DTR up
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE; // a framing error must not stall every later call
    if (!SetCommState(h, &dcb)) return false;
    SetupComm(h, 4096, 4096); // a hint; drivers may keep their own sizes
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return true;
}

// Read time-outs for a wait of timeoutMs: return at once with what is there, else with the
// first bytes to arrive, else with nothing after timeoutMs. Write time-outs per byte at the
// baud rate plus the allowed wait.
COMMTIMEOUTS timeoutsFor(int readTimeoutMs, const SerialPort& port) {
    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = static_cast<DWORD>(readTimeoutMs < 1 ? 1 : readTimeoutMs);
    t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(10 * 1000 / port.baud + 1);
    t.WriteTotalTimeoutConstant = static_cast<DWORD>(port.writeTimeoutMs);
    return t;
}

bool sameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs one overlapped transfer to its end, or until limitMs passed: the port's time-outs end it
// on Windows, but not every driver keeps them (Wine's reads wait for a byte regardless), so the
// wait has its own limit and then cancels. `also`, when given, ends the wait as well (and sets
// *alsoSet). Returns the byte count (0 when cancelled with nothing done) or -1 when the transfer
// failed.
int transfer(SerialPort* port, bool write, void* buffer, DWORD count, HANDLE event, DWORD limitMs,
             HANDLE also = nullptr, bool* alsoSet = nullptr) {
    OVERLAPPED ov;
    std::memset(&ov, 0, sizeof ov);
    ov.hEvent = event;
    ResetEvent(event);
    DWORD done = 0;
    const BOOL ok =
        write ? WriteFile(port->handle, buffer, count, &done, &ov) : ReadFile(port->handle, buffer, count, &done, &ov);
    if (ok) return static_cast<int>(done);
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        const HANDLE events[2] = {event, also};
        const DWORD got = WaitForMultipleObjects(also ? 2 : 1, events, FALSE, limitMs);
        if (got != WAIT_OBJECT_0) CancelIo(port->handle);
        if (got == WAIT_OBJECT_0 + 1 && alsoSet) *alsoSet = true;
        if (GetOverlappedResult(port->handle, &ov, &done, TRUE)) return static_cast<int>(done);
        error = GetLastError();
        if (error == ERROR_OPERATION_ABORTED) return static_cast<int>(done); // our own cancel
    }
    port->lastError = static_cast<int>(error);
    return -1;
}

// How many bytes have arrived and wait to be read; false when the device no longer answers:
// some USB serial drivers keep completing reads with no bytes after the adapter is unplugged,
// but refuse this.
bool bytesWaiting(SerialPort* port, DWORD& count) {
    DWORD errors = 0;
    COMSTAT status;
    if (!ClearCommError(port->handle, &errors, &status)) {
        port->lastError = static_cast<int>(GetLastError());
        return false;
    }
    count = status.cbInQue;
    return true;
}

// Reads what has arrived; on a quiet line it waits up to limitMs (or until `also` is set) for one
// byte and then takes what came with it. Asked for more than has arrived, Wine's read stays
// pending once some bytes came until the rest comes too, and a cancel does not end it: on a
// quiet line the reading thread would wait for good.
int readArrived(SerialPort* port, void* buffer, std::size_t capacity, DWORD limitMs, HANDLE also, bool* alsoSet) {
    const DWORD most = capacity > 65536 ? 65536 : static_cast<DWORD>(capacity);
    DWORD queued = 0;
    if (!bytesWaiting(port, queued)) return -1;
    auto* bytes = static_cast<unsigned char*>(buffer);
    int n =
        transfer(port, false, bytes, queued > 0 ? std::min(queued, most) : 1, port->readEvent, limitMs, also, alsoSet);
    if (n == 1 && queued == 0 && most > 1) {
        if (!bytesWaiting(port, queued)) return -1;
        const int more =
            queued > 0 ? transfer(port, false, bytes + 1, std::min(queued, most - 1), port->readEvent, 20) : 0;
        if (more < 0) return -1;
        n += more;
    }
    if (n == 0 && !(alsoSet && *alsoSet) && !bytesWaiting(port, queued)) return -1;
    return n;
}

} // namespace

SerialPort* serialOpen(const char* device, const SerialOptions& options, int* error) {
    auto report = [error](DWORD e) -> SerialPort* {
        if (error) *error = static_cast<int>(e);
        return nullptr;
    };
    if (!device || options.baud <= 0) return report(ERROR_INVALID_PARAMETER);
    HANDLE h = CreateFileA(devicePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return report(GetLastError());
    auto* port = new (std::nothrow) SerialPort{h, nullptr, nullptr, {}, options.writeTimeoutMs, options.baud, 0};
    if (!port) {
        CloseHandle(h);
        return report(ERROR_NOT_ENOUGH_MEMORY);
    }
    port->readEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    port->writeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    port->timeouts = timeoutsFor(100, *port);
    if (!port->readEvent || !port->writeEvent || !configure(h, options) || !SetCommTimeouts(h, &port->timeouts)) {
        const DWORD e = GetLastError();
        serialClose(port);
        return report(e ? e : ERROR_GEN_FAILURE);
    }
    return port;
}

void serialClose(SerialPort* port) {
    if (!port) return;
    CloseHandle(port->handle);
    if (port->readEvent) CloseHandle(port->readEvent);
    if (port->writeEvent) CloseHandle(port->writeEvent);
    delete port;
}

int serialRead(SerialPort* port, void* buffer, std::size_t capacity, int timeoutMs) {
    if (capacity == 0) return 0;
    if (timeoutMs < 0) timeoutMs = 0;
    if (timeoutMs > kLongestReadMs) timeoutMs = kLongestReadMs;
    COMMTIMEOUTS wanted = timeoutsFor(timeoutMs, *port);
    if (!sameTimeouts(wanted, port->timeouts)) {
        if (!SetCommTimeouts(port->handle, &wanted)) {
            port->lastError = static_cast<int>(GetLastError());
            return -1;
        }
        port->timeouts = wanted;
    }
    return readArrived(port, buffer, capacity, static_cast<DWORD>(timeoutMs) + 20, nullptr, nullptr);
}

int serialReadOrWake(SerialPort* port, void* buffer, std::size_t capacity, int timeoutMs, Waker* waker, bool* woken) {
    *woken = false;
    if (capacity == 0) return 0;
    if (timeoutMs < 0) timeoutMs = 0;
    if (timeoutMs > kLongestReadMs) timeoutMs = kLongestReadMs;
    const HANDLE wakerSet = wakerEvent(waker);
    if (!wakerSet) { // no event for the waker: a wait of at most 20 ms, as the waker is not seen
        timeoutMs = timeoutMs < kWithoutWakerMs ? timeoutMs : kWithoutWakerMs;
        return serialRead(port, buffer, capacity, timeoutMs);
    }
    // The port's own time-outs stay those of the longest wait: the wait ends at timeoutMs or the
    // waker and is cancelled then, so they are not set anew for every wait.
    COMMTIMEOUTS wanted = timeoutsFor(kLongestReadMs, *port);
    if (!sameTimeouts(wanted, port->timeouts)) {
        if (!SetCommTimeouts(port->handle, &wanted)) {
            port->lastError = static_cast<int>(GetLastError());
            return -1;
        }
        port->timeouts = wanted;
    }
    return readArrived(port, buffer, capacity, static_cast<DWORD>(timeoutMs), wakerSet, woken);
}

bool serialWrite(SerialPort* port, const void* data, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
    while (count > 0) {
        const DWORD piece = count > 65536 ? 65536 : static_cast<DWORD>(count);
        const DWORD limit = static_cast<DWORD>(port->writeTimeoutMs) + piece * (10 * 1000 / port->baud + 1) + 2000;
        const int n = transfer(port, true, bytes, piece, port->writeEvent, limit);
        if (n < 0) return false;
        if (n == 0) { // the write time-out passed with nothing sent: flow control holds it
            port->lastError = ERROR_TIMEOUT;
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

int serialLastError(const SerialPort* port) { return port->lastError; }

std::string serialErrorText(int error) {
    char text[256] = "";
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD code = static_cast<DWORD>(error);
    DWORD n = FormatMessageA(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text,
                             nullptr);
    if (n == 0) n = FormatMessageA(flags, nullptr, code, 0, text, sizeof text, nullptr); // the system's own language
    std::string words(text, n);
    while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' ' || words.back() == '.'))
        words.pop_back();
    if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return words;
}

} // namespace plat
