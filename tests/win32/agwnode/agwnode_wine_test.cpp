// zel.dll under Wine over the AGW node library's zel32.dll: it loads, opens, registers with an
// engine (or two), carries an incoming link with its data both ways, and unloads in bounded time;
// the same over AXUDP, with the test as the far station's datagrams on IPv4 and IPv6.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agwnode/agw_frame.h"
#include "axudp/axudp_datagram.h"
#include "platform/udp_sockets.h"
#include "tests/support/driver_host.h"
#include "tests/support/win32_host.h"

namespace {

// One client, frames recorded, R and X answered.
class WinEngine {
public:
    // The address starts zeroed, so bind asks for port 0 and the system picks a free one, which
    // getsockname reads back. The thread starts last, once the listener and port are ready for it.
    WinEngine() {
        testsupport::startWinsock();
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 2);
        int len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: serve() sees stop_ within one 20 ms select timeout, and only after the
    // join are its sockets closed, so no socket goes away while the thread still uses it.
    ~WinEngine() {
        stop_ = true;
        thread_.join();
        closesocket(listener_);
        if (client_ != INVALID_SOCKET) closesocket(client_);
    }
    // Takes m_ itself, so a caller must not hold that mutex. The test thread may call it only
    // after serve() has stored client_, which a recorded frame proves.
    void send(const agw::Frame& f) {
        std::vector<std::uint8_t> b;
        agw::encodeFrame(f, b);
        std::lock_guard<std::mutex> g(m_);
        ::send(client_, reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), 0);
    }
    // Returns a copy, so callers can walk the frames without holding the lock while serve() adds
    // more.
    std::vector<agw::Frame> frames() {
        std::lock_guard<std::mutex> g(m_);
        return frames_;
    }
    bool has(char kind) {
        for (const agw::Frame& f : frames())
            if (f.kind == kind) return true;
        return false;
    }
    bool closed() { return closed_; }
    uint16_t port = 0;

private:
    void serve() {
        SOCKET c = INVALID_SOCKET;
        while (!stop_ && c == INVALID_SOCKET) { // a failed test must not leave this thread in accept
            fd_set r;
            FD_ZERO(&r);
            FD_SET(listener_, &r);
            timeval tv{0, 20000};
            if (select(0, &r, nullptr, nullptr, &tv) > 0) c = accept(listener_, nullptr, nullptr);
        }
        if (c == INVALID_SOCKET) return;
        {
            std::lock_guard<std::mutex> g(m_);
            client_ = c;
        }
        // The reader outlives each pass of the loop because TCP may split one frame over two recv
        // calls or deliver several in one.
        agw::FrameReader reader;
        while (!stop_) {
            fd_set r;
            FD_ZERO(&r);
            FD_SET(c, &r);
            timeval tv{0, 20000};
            if (select(0, &r, nullptr, nullptr, &tv) <= 0) continue;
            char buffer[4096];
            int n = recv(c, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative value an error; both count as the client
            // having gone. The socket itself stays open until the destructor.
            if (n <= 0) {
                closed_ = true;
                return;
            }
            std::vector<agw::Frame> got;
            reader.feed(reinterpret_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(n), got);
            for (const agw::Frame& f : got) {
                // The answer repeats the request with a single data byte of 1. It is sent before
                // the frame is recorded and before m_ is taken, so send() can lock the mutex, and
                // whoever sees X through has() knows the answer went first.
                if (f.kind == 'X') {
                    agw::Frame x = f;
                    x.data = {1};
                    send(x);
                }
                std::lock_guard<std::mutex> g(m_);
                frames_.push_back(f);
            }
        }
    }
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET client_ = INVALID_SOCKET;
    std::thread thread_;
    // Guards client_ and frames_, and keeps sends from the two threads from mixing their bytes.
    std::mutex m_;
    std::vector<agw::Frame> frames_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
};

agw::Frame frame(char kind, const std::string& from, const std::string& to, const std::string& data, int port = 0) {
    agw::Frame f;
    f.kind = kind;
    f.port = static_cast<std::uint8_t>(port);
    f.from = from;
    f.to = to;
    f.data.assign(data.begin(), data.end());
    return f;
}

// Whether the host has read an event of `kind` with exactly `text`.
bool told(testsupport::DriverHost& host, int kind, const std::string& text) {
    for (const testsupport::HostEvent& e : host.events())
        if (e.kind == kind && e.data == text) return true;
    return false;
}

// Removes a test's folder with the copies of both DLLs, their settings and the library's log.
void removeNodeFolder(const std::string& folder) {
    for (const char* name : {"zel32.ini", "zel32.log", "zel.dll", "zel32.dll"})
        DeleteFileA((folder + "\\" + name).c_str());
    RemoveDirectoryA(folder.c_str());
}

// A folder of the test's own with both DLLs and the settings, as an operator sets it up, and a
// host that has opened the driver's port 3 (2 channels, node port 1, N0AAA) from it.
struct NodeFolder {
    std::string name;
    HMODULE node = nullptr;
    std::unique_ptr<testsupport::DriverHost> host;
};

void openNodeFolder(NodeFolder& f, const std::string& name, const std::string& settings) {
    f.name = name;
    CreateDirectoryA(name.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA("agw\\zel32.dll", (name + "\\zel32.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA("zel.dll", (name + "\\zel.dll").c_str(), FALSE));
    {
        std::ofstream ini(name + "\\zel32.ini");
        ini << settings;
    }
    // Loaded first by path, so that zel.dll binds to it and not to another zel32.dll.
    f.node = LoadLibraryA((name + "\\zel32.dll").c_str());
    ASSERT_NE(f.node, nullptr);
    f.host = std::make_unique<testsupport::DriverHost>((name + "\\zel.dll").c_str());
    ASSERT_TRUE(f.host->loaded());
    KivPortConfig c{};
    c.channelCount = 2;
    c.nodePort = 1;
    std::strcpy(c.callsign, "N0AAA");
    ASSERT_EQ(1, f.host->open(3, c));
}

// Unloads with the port still open: zel.dll closes it, then zel32.dll ends its thread, soon.
void unloadNodeFolder(NodeFolder& f) {
    auto t0 = std::chrono::steady_clock::now();
    f.host->unload();
    FreeLibrary(f.node);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(AgwNodeUnderWine, ZelDllCarriesAnIncomingLinkOverTheAgwLibrary) {
    WinEngine engine;
    NodeFolder folder;
    openNodeFolder(folder, "agw_wine_test",
                   "[engine]\nport = " + std::to_string(engine.port) + "\n[node]\ncallsigns = N0AAA\n");
    if (HasFatalFailure()) return;
    testsupport::DriverHost& host = *folder.host;
    ASSERT_TRUE(host.waitUntil([&] { return engine.has('X'); }));

    engine.send(frame('C', "N0BBB", "N0AAA", std::string("*** CONNECTED To Station N0BBB\r") + '\0'));
    engine.send(frame('D', "N0BBB", "N0AAA", "hello mailbox\r"));
    ASSERT_TRUE(host.waitUntil([&] {
        return told(host, KIV_KIND_COMMAND, "(1) CONNECTED to N0BBB") && told(host, KIV_KIND_DATA, "hello mailbox\r");
    }));

    const std::string reply = "hello N0BBB\r";
    ASSERT_EQ(1, host.write(3, KIV_KIND_DATA, 1, reply.data(), static_cast<int32_t>(reply.size()), nullptr));
    ASSERT_TRUE(host.waitUntil([&] {
        for (const agw::Frame& f : engine.frames())
            if (f.kind == 'D' && f.from == "N0AAA" && f.to == "N0BBB" &&
                std::string(f.data.begin(), f.data.end()) == reply)
                return true;
        return false;
    }));

    engine.send(frame('d', "N0BBB", "N0AAA", std::string("*** DISCONNECTED From Station N0BBB\r") + '\0'));
    ASSERT_TRUE(host.waitUntil([&] { return told(host, KIV_KIND_COMMAND, "(1) DISCONNECTED fm ZEL"); }));

    unloadNodeFolder(folder);
    ASSERT_TRUE(host.waitUntil([&] { return engine.closed(); }));
    Sleep(100); // the host's window goes on serving: nothing of the unloaded library runs any more
    removeNodeFolder(folder.name);
}

// An AX.25 frame from one station to another, direct: address field, control, PID and text.
std::vector<std::uint8_t> ax25(const std::string& to, const std::string& from, bool command, std::uint8_t control,
                               const std::string& info = "", bool pid = false) {
    std::vector<std::uint8_t> f;
    auto address = [&](const std::string& call, bool c, bool last) {
        for (std::size_t i = 0; i < 6; ++i)
            f.push_back(static_cast<std::uint8_t>((i < call.size() ? call[i] : ' ') << 1));
        f.push_back(static_cast<std::uint8_t>((c ? 0x80 : 0) | 0x60 | (last ? 1 : 0)));
    };
    address(to, command, false);
    address(from, !command, true);
    f.push_back(control);
    if (pid) f.push_back(0xF0);
    f.insert(f.end(), info.begin(), info.end());
    return f;
}

// The far station's end: a UDP socket on loopback (127.0.0.1, or ::1 over IPv6) that sends
// frames and waits for the node's.
class FarStation {
public:
    explicit FarStation(bool ipv6 = false) : family_(ipv6 ? plat::IpFamily::V6 : plat::IpFamily::V4) {
        plat::socketStartup(nullptr);
        if (ipv6)
            loopback_.bytes[15] = 1;
        else
            loopback_ = plat::ipv4Address(htonl(INADDR_LOOPBACK));
        s_ = plat::udpSocket(family_);
        if (ipv6) plat::setIpv6Only(s_, true);
        plat::bindUdp(s_, loopback_, 0);
        plat::setBlocking(s_, false);
        port = plat::boundPort(s_);
    }
    ~FarStation() {
        plat::closeSocket(s_);
        plat::socketCleanup();
    }
    void send(const std::vector<std::uint8_t>& frame, std::uint16_t to) {
        std::vector<std::uint8_t> d;
        axudp::encodeDatagram(frame.data(), frame.size(), d);
        plat::sendDatagram(s_, d.data(), static_cast<int>(d.size()), plat::UdpEndpoint{loopback_, to}, family_);
    }
    // Waits for a frame that passes the test; every frame is checked for its FCS on the way.
    bool waitFor(const std::function<bool(const std::vector<std::uint8_t>&)>& wanted, int timeoutMs = 5000) {
        const DWORD until = GetTickCount() + static_cast<DWORD>(timeoutMs);
        std::uint8_t buffer[4096];
        while (static_cast<int>(until - GetTickCount()) > 0) {
            plat::WaitEntry e{s_, plat::kWaitRead, 0};
            if (plat::waitSockets(&e, 1, 50) <= 0) continue;
            bool truncated = false;
            const int n = plat::receiveDatagram(s_, buffer, sizeof buffer, nullptr, &truncated);
            if (n < 0) continue;
            const axudp::Received r = axudp::decodeDatagram(buffer, static_cast<std::size_t>(n));
            EXPECT_EQ(r.verdict, axudp::Verdict::Frame);
            if (r.verdict == axudp::Verdict::Frame && wanted(std::vector<std::uint8_t>(r.frame, r.frame + r.count)))
                return true;
        }
        return false;
    }
    std::uint16_t port = 0;

private:
    plat::IpFamily family_;
    plat::IpAddress loopback_{};
    plat::Socket s_ = plat::kNoSocket;
};

// A far station on IPv4 or IPv6, and the library's listen line ("" before the port: both
// versions on one IPv6 socket, IPV6_V6ONLY cleared).
struct AxudpWay {
    bool ipv6;
    const char* listenBefore;
    const char* peerBefore;
};

void carryAnIncomingLinkOverAxudp(const AxudpWay& way) {
    FarStation peer(way.ipv6);
    std::uint16_t listen = 0;
    {
        FarStation probe; // a UDP port free now, for the library to listen on
        listen = probe.port;
    }
    std::ostringstream settings;
    settings << "[engine]\nkind = axudp\nlisten = " << way.listenBefore << listen
             << "\n[peers]\nN0BBB = " << way.peerBefore << peer.port << "\n[node]\ncallsigns = N0AAA\n";
    NodeFolder folder;
    openNodeFolder(folder, "axudp_wine_test", settings.str());
    if (::testing::Test::HasFatalFailure()) return;
    testsupport::DriverHost& host = *folder.host;

    auto control = [](const std::vector<std::uint8_t>& f) { return f.size() > 14 ? f[14] : -1; };
    // The library's port opens in the background: SABM until the UA comes.
    bool ua = false;
    for (int i = 0; i < 50 && !ua; ++i) {
        peer.send(ax25("N0AAA", "N0BBB", true, 0x3F), listen);
        ua = peer.waitFor([&](const std::vector<std::uint8_t>& f) { return control(f) == 0x73; }, 100);
    }
    ASSERT_TRUE(ua);
    peer.send(ax25("N0AAA", "N0BBB", true, 0x00, "hello mailbox\r", true), listen); // I, N(S) 0
    ASSERT_TRUE(host.waitUntil([&] {
        return told(host, KIV_KIND_COMMAND, "(1) CONNECTED to N0BBB") && told(host, KIV_KIND_DATA, "hello mailbox\r");
    }));

    const std::string reply = "hello N0BBB\r";
    ASSERT_EQ(1, host.write(3, KIV_KIND_DATA, 1, reply.data(), static_cast<int32_t>(reply.size()), nullptr));
    ASSERT_TRUE(peer.waitFor([&](const std::vector<std::uint8_t>& f) {
        return control(f) == 0x20 && std::string(f.begin() + 16, f.end()) == reply; // I, N(S) 0, N(R) 1
    }));
    peer.send(ax25("N0AAA", "N0BBB", false, 0x21), listen); // RR N(R) 1
    peer.send(ax25("N0AAA", "N0BBB", true, 0x53), listen);  // DISC
    ASSERT_TRUE(peer.waitFor([&](const std::vector<std::uint8_t>& f) { return control(f) == 0x73; }));
    ASSERT_TRUE(host.waitUntil([&] { return told(host, KIV_KIND_COMMAND, "(1) DISCONNECTED fm ZEL"); }));

    unloadNodeFolder(folder);
    removeNodeFolder(folder.name);
}

// IPv4 as always; the far station over IPv6 on ::1 to a port on both versions; and an IPv4 one
// on that IPv6 socket, which sends to it in the mapped form Winsock needs there.
TEST(AgwNodeUnderWine, ZelDllCarriesAnIncomingLinkOverAxudp) {
    const AxudpWay ways[] = {
        {false, "127.0.0.1:", "127.0.0.1:"},
        {true, "", "[::1]:"},
        {false, "", "127.0.0.1:"},
    };
    for (const AxudpWay& way : ways) {
        SCOPED_TRACE(std::string(way.peerBefore) + " to listen = " + way.listenBefore + "PORT");
        carryAnIncomingLinkOverAxudp(way);
        if (HasFatalFailure()) return;
    }
}

TEST(AgwNodeUnderWine, OneLibraryServesTwoEngines) {
    WinEngine vhf, hf;
    NodeFolder folder;
    openNodeFolder(folder, "agw_wine_two",
                   "[node]\ncallsigns = N0AAA\n[ports]\n1 = vhf\n2 = hf 1\n[engine vhf]\nkind = agw\nport = " +
                       std::to_string(vhf.port) + "\n[engine hf]\nkind = agw\nport = " + std::to_string(hf.port) +
                       "\n");
    if (HasFatalFailure()) return;
    testsupport::DriverHost& host = *folder.host;
    auto registered = [](WinEngine& e, int port) {
        for (const agw::Frame& f : e.frames())
            if (f.kind == 'X' && f.port == port) return true;
        return false;
    };
    ASSERT_TRUE(host.waitUntil([&] { return registered(vhf, 0) && registered(hf, 1); }))
        << "each engine registered on its own port";

    // A caller on the second engine's port 1 (node port 2): the reply goes back there only.
    hf.send(frame('C', "N0BBB", "N0AAA", std::string("*** CONNECTED To Station N0BBB\r") + '\0', 1));
    hf.send(frame('D', "N0BBB", "N0AAA", "via hf\r", 1));
    ASSERT_TRUE(host.waitUntil([&] {
        return told(host, KIV_KIND_COMMAND, "(1) CONNECTED to N0BBB") && told(host, KIV_KIND_DATA, "via hf\r");
    }));
    const std::string reply = "hello N0BBB\r";
    ASSERT_EQ(1, host.write(3, KIV_KIND_DATA, 1, reply.data(), static_cast<int32_t>(reply.size()), nullptr));
    ASSERT_TRUE(host.waitUntil([&] {
        for (const agw::Frame& f : hf.frames())
            if (f.kind == 'D' && f.port == 1 && std::string(f.data.begin(), f.data.end()) == reply) return true;
        return false;
    }));
    EXPECT_FALSE(vhf.has('D'));

    unloadNodeFolder(folder);
    ASSERT_TRUE(host.waitUntil([&] { return vhf.closed() && hf.closed(); }));
    removeNodeFolder(folder.name);
}

} // namespace
