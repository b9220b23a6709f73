// BSD-socket implementation of platform/sockets.h for the native build.
// A Socket is the file descriptor plus one, so that 0 stays "no socket".
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/linux/fault_points.h"
#include "platform/linux/native_seams.h"
#include "platform/linux/socket_errno.h"
#include "platform/linux/waker_descriptor.h"
#include "platform/socket_address.h"
#include "platform/sockets.h"

namespace plat {

namespace {
// Undoes socketOf: descriptor 0 travels as Socket 1. Socket 0 becomes -1, which the kernel refuses
// as a bad descriptor.
int fdOf(Socket s) { return static_cast<int>(s) - 1; }
Socket socketOf(int fd) { return static_cast<Socket>(fd + 1); }

// Kept per thread, as Winsock keeps its last error, so one thread's failure doesn't overwrite
// another's.
thread_local int tlsLastError = 0;

// errno to the Windows Sockets number that Winsock would report.
int wsaFromErrno(int e) {
    switch (e) {
    case EINTR:
        return kErrInterrupted;
    case EBADF:
        return kErrBadHandle;
    case EACCES:
        return kErrAccessDenied;
    case EFAULT:
        return kErrBadAddress;
    case EINVAL:
        return kErrInvalidArgument;
    case EMFILE:
        return kErrTooManyOpenFiles;
    case EAGAIN:
        return kErrWouldBlock;
    case EINPROGRESS:
        return kErrWouldBlock; // a non-blocking connect under way reads as would-block
    case EALREADY:
        return kErrAlreadyInProgress;
    case ENOTSOCK:
        return kErrNotSocket;
    case EMSGSIZE:
        return kErrMessageTooLong;
    case EADDRINUSE:
        return kErrAddressInUse;
    case EADDRNOTAVAIL:
        return kErrAddressNotAvailable;
    case ENETDOWN:
        return kErrNetworkDown;
    case ENETUNREACH:
        return kErrNetworkUnreachable;
    case ECONNABORTED:
        return kErrConnectionAborted;
    case ECONNRESET:
        return kErrConnectionReset;
    case ENOBUFS:
        return kErrNoBufferSpace;
    case EISCONN:
        return kErrAlreadyConnected;
    case ENOTCONN:
        return kErrNotConnected;
    case EPIPE:
        return kErrShutdown;
    case ETIMEDOUT:
        return kErrTimedOut;
    case ECONNREFUSED:
        return kErrConnectionRefused;
    case EHOSTUNREACH:
        return kErrHostUnreachable;
    default:
        // Errors without a case above stay distinguishable by an offset: EPERM, 1 on Linux,
        // becomes 10001.
        return e == 0 ? 0 : 10000 + e;
    }
}

// Must directly follow the failed call, before anything else can change errno. Returns the
// translated number, so that calls which report an error number can return it as it is.
int fail() {
    tlsLastError = wsaFromErrno(errno);
    return tlsLastError;
}

// A send or a receive that the fault seam fails: the connection is broken from then on, as a
// reset one is, so that the calls after it see its end as well.
int brokenConnection(Socket s) {
    // The error is recorded after the shutdown, whose own result doesn't matter here.
    shutdown(fdOf(s), SHUT_RDWR);
    tlsLastError = kErrConnectionReset;
    return -1;
}

// A call that the fault seam fails: reported as a system short of buffers would report it.
int injectedFailure() {
    tlsLastError = kErrNoBufferSpace;
    return tlsLastError;
}
} // namespace

int failWithErrno() { return fail(); }

namespace {
std::atomic<PeerAddressMap> peerAddressMap{nullptr};
std::mutex hostTableLock;
std::string hostTableName;
std::vector<IpAddress> hostTableAddresses;

} // namespace

void setNativePeerAddressMap(PeerAddressMap map) { peerAddressMap = map; }

void setNativeHostAddresses(const char* name, const IpAddress* addresses, std::size_t count) {
    std::lock_guard<std::mutex> g(hostTableLock);
    hostTableName = name ? name : "";
    hostTableAddresses.assign(addresses, addresses + (name ? count : 0));
}

namespace {
int startupError = 0;
std::uint16_t startupVersion = 0x0101;
std::atomic<int> libraryUsers{0};
std::atomic<long> waitsMade{0}, sendBufferQueries{0};
} // namespace

long nativeCallsMade(CountedCall call) {
    return call == CountedCall::WaitSockets ? waitsMade.load() : sendBufferQueries.load();
}

// Plain variables without a lock: set them while no other thread is in socketStartup.
void setNativeSocketStartup(int errorNumber, std::uint16_t versionInUse) {
    startupError = errorNumber;
    startupVersion = versionInUse;
}

int nativeSocketLibraryUsers() { return libraryUsers; }

int socketStartup(std::uint16_t* versionInUse) {
    // An error set by the test comes before the fault seam, so such a call isn't counted there.
    // Neither kind of failure adds a library user, so neither is to be matched by socketCleanup.
    if (startupError != 0) return startupError;
    if (faultHere()) return kErrSystemNotReady;
    if (versionInUse) *versionInUse = startupVersion;
    ++libraryUsers; // Winsock counts a start-up that reports an unusable version too
    return 0;
}

void socketCleanup() { --libraryUsers; }

int lastSocketError() { return tlsLastError; }

Socket tcpSocket(IpFamily family) {
    if (faultHere()) {
        injectedFailure();
        return kNoSocket;
    }
    int fd = socket(family == IpFamily::V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail();
        return kNoSocket;
    }
    return socketOf(fd);
}

bool setIpv6Only(Socket s, bool only) {
    if (faultHere()) return injectedFailure() == 0;
    int value = only ? 1 : 0;
    return setsockopt(fdOf(s), IPPROTO_IPV6, IPV6_V6ONLY, &value, sizeof value) == 0;
}

int bindAny(Socket s, std::uint16_t port, IpFamily family) {
    if (faultHere()) return injectedFailure();
    sockaddr_storage storage;
    const IpAddress any = family == IpFamily::V4 ? ipv4Address(htonl(INADDR_ANY)) : IpAddress{}; // or ::
    const socklen_t length = static_cast<socklen_t>(socketAddress(any, port, storage));
    // Winsock binds a port whose earlier connections still wait out TIME_WAIT; Linux does so only
    // with SO_REUSEADDR, which here (unlike on Windows) never lets a second listener share the port.
    int on = 1;
    setsockopt(fdOf(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fdOf(s), reinterpret_cast<sockaddr*>(&storage), length) != 0) return fail();
    return 0;
}

int listenOn(Socket s, int backlog) {
    if (faultHere()) return injectedFailure();
    if (listen(fdOf(s), backlog) != 0) return fail();
    return 0;
}

int maxListenBacklog() { return SOMAXCONN; }

Socket acceptConnection(Socket listener, IpAddress* peerAddress) {
    if (faultHere()) {
        injectedFailure();
        return kNoSocket;
    }
    sockaddr_storage storage{};
    socklen_t len = sizeof storage;
    int fd = accept4(fdOf(listener), reinterpret_cast<sockaddr*>(&storage), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        fail();
        return kNoSocket;
    }
    if (peerAddress) {
        *peerAddress = addressOf(storage);
        PeerAddressMap map = peerAddressMap.load();
        if (map && !isIpv4(*peerAddress)) *peerAddress = map(*peerAddress, portOf(storage));
    }
    return socketOf(fd);
}

void closeSocket(Socket s) {
    if (s != kNoSocket) close(fdOf(s));
}

bool getSendBufferSize(Socket s, std::int32_t* size) {
    ++sendBufferQueries;
    if (faultHere()) return injectedFailure() == 0;
    int value = 0;
    socklen_t len = sizeof value;
    if (getsockopt(fdOf(s), SOL_SOCKET, SO_SNDBUF, &value, &len) != 0) return false;
    *size = value;
    return true;
}

// Linux doubles the size it is given to allow for its own bookkeeping and reports the doubled
// figure: within the system's limits, 16384 set here reads back as 32768 from getSendBufferSize.
bool setSendBufferSize(Socket s, std::int32_t size) {
    if (faultHere()) return injectedFailure() == 0;
    int value = size;
    return setsockopt(fdOf(s), SOL_SOCKET, SO_SNDBUF, &value, sizeof value) == 0;
}

bool setBlocking(Socket s, bool blocking) {
    // If the counted fault fires, the one-shot SetBlocking fault isn't consulted and stays armed.
    if (faultHere() || faultOfNext(NativeCall::SetBlocking)) return injectedFailure() == 0;
    // The flags are read first so that only O_NONBLOCK changes and the others are kept.
    int flags = fcntl(fdOf(s), F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fdOf(s), F_SETFL, flags) == 0;
}

bool setKeepAlive(Socket s) {
    if (faultHere()) return injectedFailure() == 0;
    int on = 1;
    return setsockopt(fdOf(s), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
}

// Turns off Nagle's algorithm, so small writes go out without waiting for earlier data to be
// acknowledged.
bool setNoDelay(Socket s) {
    if (faultHere()) return injectedFailure() == 0;
    int on = 1;
    return setsockopt(fdOf(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

namespace {
std::atomic<int> sendLimit{0}; // setNativeSendLimit
} // namespace

void setNativeSendLimit(int bytes) { sendLimit = bytes; }

int sendBytes(Socket s, const void* data, int count) {
    if (sessionFaultHere()) return brokenConnection(s);
    const int limit = sendLimit;
    if (limit > 0 && count > limit) count = limit;
    ssize_t n = send(fdOf(s), data, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (n < 0) {
        fail();
        return -1;
    }
    return static_cast<int>(n);
}

// For a capacity above 0, a result of 0 means that the other side has ended its sending; -1 means
// failure, which includes kErrWouldBlock when a non-blocking socket has no data yet.
int recvBytes(Socket s, void* buffer, int capacity) {
    if (sessionFaultHere()) return brokenConnection(s);
    ssize_t n = recv(fdOf(s), buffer, static_cast<size_t>(capacity), 0);
    if (n < 0) {
        fail();
        return -1;
    }
    return static_cast<int>(n);
}

int connectStart(Socket s, std::uint32_t addressNetOrder, std::uint16_t port) {
    return connectStart(s, ipv4Address(addressNetOrder), port);
}

int connectStart(Socket s, const IpAddress& address, std::uint16_t port) {
    if (faultHere()) return injectedFailure();
    sockaddr_storage storage;
    const socklen_t length = static_cast<socklen_t>(socketAddress(address, port, storage));
    if (connect(fdOf(s), reinterpret_cast<sockaddr*>(&storage), length) != 0) return fail();
    return 0;
}

std::uint32_t parseDottedAddress(const char* text) {
    in_addr a{};
    if (inet_aton(text, &a) == 0) return 0xFFFFFFFFu;
    return a.s_addr;
}

// Gives the first IPv4 address found, in network byte order; on failure the output is left
// untouched. The call blocks while the name is resolved.
bool lookupHostAddress(const char* name, std::uint32_t* addressNetOrder) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
    *addressNetOrder = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    // The result list belongs to the caller of getaddrinfo, so it is freed once the address has
    // been copied out.
    freeaddrinfo(res);
    return true;
}

std::size_t lookupHostAddresses(const char* name, IpAddress* out, std::size_t capacity) {
    {
        std::lock_guard<std::mutex> g(hostTableLock);
        if (!hostTableName.empty() && hostTableName == name) {
            std::size_t n = 0;
            for (; n < hostTableAddresses.size() && n < capacity; ++n) out[n] = hostTableAddresses[n];
            return n;
        }
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return 0;
    const std::size_t n = addressesOf(res, out, capacity);
    freeaddrinfo(res);
    return n;
}

int waitSockets(WaitEntry* entries, std::size_t count, int timeoutMs) {
    ++waitsMade;
    // poll has no descriptor-number limit, unlike select's 1024-bit bitmap.
    std::vector<pollfd> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].ready = 0;
        fds[i].fd = fdOf(entries[i].socket);
        fds[i].events = 0;
        if (entries[i].want & kWaitRead) fds[i].events |= POLLIN;
        if (entries[i].want & (kWaitWrite | kWaitExcept)) fds[i].events |= POLLOUT;
    }
    if (sessionFaultHere()) {
        injectedFailure();
        return -1;
    }
    int n = poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0) {
        fail();
        return -1;
    }
    if (n == 0) return 0;
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
        short re = fds[i].revents;
        if (!re) continue;
        WaitEntry& e = entries[i];
        if (e.want & kWaitExcept) {
            // A connecting socket: poll reports both outcomes as writable; SO_ERROR tells which.
            if (re & (POLLOUT | POLLERR | POLLHUP)) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0 || (re & (POLLERR | POLLHUP))) {
                    if (e.want & kWaitExcept) e.ready |= kWaitExcept;
                } else if (e.want & kWaitWrite) {
                    e.ready |= kWaitWrite;
                }
            }
        } else if ((e.want & kWaitWrite) && (re & POLLOUT)) {
            e.ready |= kWaitWrite; // room to send
        }
        if ((e.want & kWaitRead) && (re & (POLLIN | POLLERR | POLLHUP))) e.ready |= kWaitRead;
        if (re & POLLNVAL) e.ready |= (e.want & kWaitRead);
        if (e.ready) ++ready;
    }
    return ready;
}

// A pipe that lets another thread end a waitSockets call: fds[0] is the read end to wait on,
// fds[1] the write end that wakerSignal uses.
struct Waker {
    int fds[2];
};

Waker* wakerCreate() {
    if (faultHere()) return nullptr;
    Waker* w = new (std::nothrow) Waker{{-1, -1}};
    if (!w) return nullptr;
    // Both ends are non-blocking: the write end so that wakerSignal can't hang on a full pipe, the
    // read end so that wakerDrain stops once the pipe is empty.
    if (pipe2(w->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        delete w;
        return nullptr;
    }
    return w;
}

// No thread may still be signalling or waiting on the waker, since both ends are closed and the
// memory is freed.
void wakerDestroy(Waker* waker) {
    if (!waker) return;
    close(waker->fds[0]);
    close(waker->fds[1]);
    delete waker;
}

// For use in a WaitEntry with kWaitRead. The waker keeps ownership, so this socket isn't to be
// passed to closeSocket.
Socket wakerSocket(Waker* waker) { return socketOf(waker->fds[0]); }

int wakerDescriptor(Waker* waker) { return waker->fds[0]; }

// The byte stays in the pipe until it is drained, so a signal sent before the wait begins still
// ends it.
void wakerSignal(Waker* waker) {
    char b = 1;
    ssize_t rc = write(waker->fds[1], &b, 1);
    (void)rc; // a full pipe already wakes the reader
}

// Empties the pipe, so that many signals count as one wake-up: after 100 signals the reads give
// 64, then 36, then fail because nothing is left. Without this the next wait would return at once.
void wakerDrain(Waker* waker) {
    char buf[64];
    while (read(waker->fds[0], buf, sizeof buf) > 0) {
    }
}

} // namespace plat
