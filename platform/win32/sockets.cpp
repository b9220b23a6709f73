// Winsock implementation of platform/sockets.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/socket_address.h"
#include "platform/sockets.h"
#include "platform/win32/waker_event.h"

namespace plat {

namespace {
// fd_set of Winsock is a counted array; select reads fd_count entries, so a larger array
// behind the same header lifts the 64-socket limit of the default FD_SETSIZE.
struct BigFdSet {
    // select takes this header for an fd_set: a count, then the sockets. fd_array is declared with
    // one slot, and makeSet allocates the rest behind it.
    u_int fd_count;
    SOCKET fd_array[1];
};

// The set lives inside storage, so storage must stay alive and unresized while the pointer is
// used. The zero fill makes fd_count 0, an empty set. With 4-byte sockets, capacity 100 gives 4 +
// 4 * 101 = 408 bytes; the spare slot also covers padding after the count where SOCKET is wider.
BigFdSet* makeSet(std::vector<unsigned char>& storage, std::size_t capacity) {
    storage.assign(sizeof(u_int) + sizeof(SOCKET) * (capacity + 1), 0);
    return reinterpret_cast<BigFdSet*>(storage.data());
}

// After select the array holds just the sockets that are ready, so being found here means ready.
bool inSet(const BigFdSet* set, SOCKET s) {
    for (u_int i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] == s) return true;
    }
    return false;
}

void noInherit(SOCKET s) { SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0); }

// getaddrinfo and freeaddrinfo are taken from ws2_32 when it has them (Windows XP and later),
// not imported: the library then still loads on a system whose ws2_32 lacks them, and looks
// names up with gethostbyname there, IPv4 only.
struct NameLookup {
    using Get = int(WSAAPI*)(const char*, const char*, const addrinfo*, addrinfo**);
    using Free = void(WSAAPI*)(addrinfo*);
    Get get = nullptr;
    Free free = nullptr;
};

const NameLookup& nameLookup() {
    static const NameLookup found = [] {
        NameLookup n;
        if (HMODULE ws2 = GetModuleHandleA("ws2_32.dll")) {
            n.get = reinterpret_cast<NameLookup::Get>(reinterpret_cast<void*>(GetProcAddress(ws2, "getaddrinfo")));
            n.free = reinterpret_cast<NameLookup::Free>(reinterpret_cast<void*>(GetProcAddress(ws2, "freeaddrinfo")));
        }
        if (!n.get || !n.free) n = NameLookup();
        return n;
    }();
    return found;
}
} // namespace

// Returns 0 or the error code itself, since WSAGetLastError cannot be relied on when start-up
// failed. 0x0101 requests version 1.1. Each successful call needs its own socketCleanup.
int socketStartup(std::uint16_t* versionInUse) {
    WSADATA data;
    int rc = WSAStartup(0x0101, &data);
    if (rc == 0 && versionInUse) *versionInUse = data.wVersion;
    return rc;
}

void socketCleanup() { WSACleanup(); }

int lastSocketError() { return WSAGetLastError(); }

Socket tcpSocket(IpFamily family) {
    const int af = family == IpFamily::V6 ? AF_INET6 : AF_INET;
    // Overlapped, as socket() makes them, so that these sockets behave as every other
    // Winsock socket does; the flag only adds that children do not inherit them.
    SOCKET s = WSASocketA(af, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | 0x80 /* WSA_FLAG_NO_HANDLE_INHERIT */);
    if (s == INVALID_SOCKET) {
        // Systems without the flag: create, then clear the inherit flag.
        s = socket(af, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET) return kNoSocket;
    }
    noInherit(s);
    return static_cast<Socket>(s);
}

bool setIpv6Only(Socket s, bool only) {
    DWORD value = only ? 1 : 0;
    return setsockopt(static_cast<SOCKET>(s), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0;
}

int bindAny(Socket s, std::uint16_t port, IpFamily family) {
    sockaddr_storage storage;
    IpAddress any{}; // ::
    if (family == IpFamily::V4) any = ipv4Address(htonl(INADDR_ANY));
    const int length = socketAddress(any, port, storage);
    if (bind(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&storage), length) == SOCKET_ERROR)
        return WSAGetLastError();
    return 0;
}

int listenOn(Socket s, int backlog) {
    if (listen(static_cast<SOCKET>(s), backlog) == SOCKET_ERROR) return WSAGetLastError();
    return 0;
}

int maxListenBacklog() { return SOMAXCONN; }

Socket acceptConnection(Socket listener, IpAddress* peerAddress) {
    sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    int len = sizeof storage;
    SOCKET s = accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&storage), &len);
    if (s == INVALID_SOCKET) return kNoSocket;
    if (peerAddress) *peerAddress = addressOf(storage);
    noInherit(s); // accepted sockets do not take the listener's flag
    return static_cast<Socket>(s);
}

void closeSocket(Socket s) {
    if (s != kNoSocket) closesocket(static_cast<SOCKET>(s));
}

bool getSendBufferSize(Socket s, std::int32_t* size) {
    int value = 0;
    int len = sizeof value;
    if (getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&value), &len) ==
        SOCKET_ERROR)
        return false;
    *size = value;
    return true;
}

bool setSendBufferSize(Socket s, std::int32_t size) {
    int value = size;
    return setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0;
}

bool setBlocking(Socket s, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &nonBlocking) == 0;
}

bool setKeepAlive(Socket s) {
    BOOL on = TRUE;
    return setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0;
}

bool setNoDelay(Socket s) {
    BOOL on = TRUE;
    return setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0;
}

// May send fewer bytes than asked, so the caller has to continue from the returned count. -1 also
// covers a non-blocking socket that has no room just now; lastSocketError tells the cases apart.
int sendBytes(Socket s, const void* data, int count) {
    int n = send(static_cast<SOCKET>(s), static_cast<const char*>(data), count, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

// 0 means the peer closed its sending side, when capacity is above 0; -1 includes a non-blocking
// socket with nothing to read.
int recvBytes(Socket s, void* buffer, int capacity) {
    int n = recv(static_cast<SOCKET>(s), static_cast<char*>(buffer), capacity, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int connectStart(Socket s, std::uint32_t addressNetOrder, std::uint16_t port) {
    return connectStart(s, ipv4Address(addressNetOrder), port);
}

int connectStart(Socket s, const IpAddress& address, std::uint16_t port) {
    sockaddr_storage storage;
    const int length = socketAddress(address, port, storage);
    if (connect(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&storage), length) == SOCKET_ERROR)
        return WSAGetLastError();
    return 0;
}

// The result is in network order, as connectStart takes it; text that is not an address gives
// INADDR_NONE.
std::uint32_t parseDottedAddress(const char* text) { return inet_addr(text); }

bool lookupHostAddress(const char* name, std::uint32_t* addressNetOrder) {
    hostent* h = gethostbyname(name);
    if (!h || h->h_addrtype != AF_INET || !h->h_addr_list || !h->h_addr_list[0]) return false;
    // Copied out because the hostent belongs to Winsock and a later lookup on this thread may
    // overwrite it.
    std::memcpy(addressNetOrder, h->h_addr_list[0], 4);
    return true;
}

std::size_t lookupHostAddresses(const char* name, IpAddress* out, std::size_t capacity) {
    const NameLookup& lookup = nameLookup();
    if (!lookup.get) {
        hostent* h = gethostbyname(name);
        if (!h || h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list) return 0;
        std::size_t n = 0;
        for (char** p = h->h_addr_list; *p && n < capacity; ++p) {
            std::uint32_t v4;
            std::memcpy(&v4, *p, 4);
            n = addOnce(out, n, capacity, ipv4Address(v4));
        }
        return n;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* res = nullptr;
    if (lookup.get(name, nullptr, &hints, &res) != 0 || !res) return 0;
    const std::size_t n = addressesOf(res, out, capacity);
    lookup.free(res);
    return n;
}

// Returns the number of ready entries, 0 on time-out or -1 on failure; a negative timeoutMs waits
// without limit. Every ready mask is cleared first, so none is stale after a time-out or failure.
// An entry adds at most one socket to each set, so count slots are enough.
int waitSockets(WaitEntry* entries, std::size_t count, int timeoutMs) {
    std::vector<unsigned char> rs, ws, es;
    BigFdSet* r = makeSet(rs, count);
    BigFdSet* w = makeSet(ws, count);
    BigFdSet* e = makeSet(es, count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].ready = 0;
        SOCKET s = static_cast<SOCKET>(entries[i].socket);
        if (entries[i].want & kWaitRead) r->fd_array[r->fd_count++] = s;
        if (entries[i].want & kWaitWrite) w->fd_array[w->fd_count++] = s;
        if (entries[i].want & kWaitExcept) e->fd_array[e->fd_count++] = s;
    }
    if (r->fd_count + w->fd_count + e->fd_count == 0) {
        // Winsock refuses an empty select; wait out the time-out instead.
        Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        return 0;
    }
    // 2500 ms becomes 2 s and 500000 microseconds. A negative time-out passes a null pointer
    // instead of this value.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int n = select(0, reinterpret_cast<fd_set*>(r), reinterpret_cast<fd_set*>(w), reinterpret_cast<fd_set*>(e),
                   timeoutMs < 0 ? nullptr : &tv);
    if (n == SOCKET_ERROR) return -1;
    if (n == 0) return 0;
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
        SOCKET s = static_cast<SOCKET>(entries[i].socket);
        if ((entries[i].want & kWaitRead) && inSet(r, s)) entries[i].ready |= kWaitRead;
        if ((entries[i].want & kWaitWrite) && inSet(w, s)) entries[i].ready |= kWaitWrite;
        if ((entries[i].want & kWaitExcept) && inSet(e, s)) entries[i].ready |= kWaitExcept;
        // Counts entries, not events: a socket ready for both reading and writing adds one here
        // but two to select's result.
        if (entries[i].ready) ++ready;
    }
    return ready;
}

// The waker is a UDP socket bound to the loopback address that sends to itself. A serial port's
// wait, which cannot join a select, watches its event instead: made at that wait's first call
// (set, so that no earlier ring is missed), set by every ring after the datagram, reset by the
// drain before the datagrams are read, so that a ring is never lost between the two.
struct Waker {
    SOCKET s;
    sockaddr_in self;
    std::atomic<HANDLE> event;
};

Waker* wakerCreate() {
    SOCKET s = WSASocketA(AF_INET, SOCK_DGRAM, 0, nullptr, 0, 0x80);
    if (s == INVALID_SOCKET) s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) return nullptr;
    noInherit(s);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int len = sizeof a;
    u_long nonBlocking = 1;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        closesocket(s);
        return nullptr;
    }
    Waker* w = new (std::nothrow) Waker{s, a, {nullptr}};
    if (!w) closesocket(s);
    return w;
}

void wakerDestroy(Waker* waker) {
    if (!waker) return;
    closesocket(waker->s);
    if (HANDLE e = waker->event.load()) CloseHandle(e);
    delete waker;
}

HANDLE wakerEvent(Waker* waker) {
    HANDLE e = waker->event.load();
    if (e) return e;
    e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE none = nullptr;
    if (e && !waker->event.compare_exchange_strong(none, e)) { // made by another thread meanwhile
        CloseHandle(e);
        e = none;
    }
    return e;
}

Socket wakerSocket(Waker* waker) { return static_cast<Socket>(waker->s); }

void wakerSignal(Waker* waker) {
    char b = 1;
    sendto(waker->s, &b, 1, 0, reinterpret_cast<sockaddr*>(&waker->self), sizeof waker->self);
    if (HANDLE e = waker->event.load()) SetEvent(e);
}

void wakerDrain(Waker* waker) {
    if (HANDLE e = waker->event.load()) ResetEvent(e);
    char buf[64];
    while (recv(waker->s, buf, sizeof buf, 0) > 0) {
    }
}

} // namespace plat
