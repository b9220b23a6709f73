// A scripted AGW packet engine for the node library's tests: a TCP server on 127.0.0.1 that
// records every frame the library sends, answers R, X and Y as an engine does (Y after a delay
// the test may set), and sends whatever frames a test scripts. One client at a time. In KISS
// mode it is a software TNC's KISS port instead: it records the KISS frames it gets.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agwnode/agw_frame.h"
#include "kiss/kiss_decode.h"

namespace agwtest {

using agw::Frame;

// The data is copied by its length, so a string with NULs inside or at its end arrives whole.
inline Frame frame(char kind, int port, const std::string& from, const std::string& to, const std::string& data = "",
                   std::uint8_t pid = 0) {
    Frame f;
    f.kind = kind;
    f.port = static_cast<std::uint8_t>(port);
    f.from = from;
    f.to = to;
    f.pid = pid;
    f.data.assign(data.begin(), data.end());
    return f;
}

inline std::string text(const Frame& f) { return std::string(f.data.begin(), f.data.end()); }

class ScriptedEngine {
public:
    // Port 0 lets the system choose a free one; port() tells which.
    ScriptedEngine() { listen(0); }
    ~ScriptedEngine() {
        // The thread must have ended before closeAll, as serve() polls the listening socket. It
        // sees the flag within one poll, about 20 ms.
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        closeAll();
    }

    std::uint16_t port() const { return port_; }

    // The engine goes away: the client's connection ends and nobody listens on the port.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        closeAll();
    }
    // The engine starts again on the same port.
    void restart() {
        stop();
        stopping_ = false;
        listen(port_);
    }
    // Ends the client's connection only (the engine stays up). The serving thread closes the
    // socket once it no longer reads it: a close beside its receive would race with it.
    void dropClient() {
        std::lock_guard<std::mutex> g(m_);
        if (client_ >= 0) {
            ::shutdown(client_, SHUT_RDWR);
            dropped_.push_back(client_);
            client_ = -1;
        }
    }

    void send(const Frame& f) {
        std::vector<std::uint8_t> bytes;
        agw::encodeFrame(f, bytes);
        sendBytes(bytes);
    }
    void sendBytes(const std::vector<std::uint8_t>& bytes) {
        std::lock_guard<std::mutex> g(m_);
        // Without a client the bytes are dropped. MSG_NOSIGNAL turns a send to a closed connection
        // into an error instead of a signal that ends the test process. Holding m_ keeps frames
        // from the test, the serving thread and late answers from mixing on the wire.
        if (client_ >= 0) (void)::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // The count the engine answers Y with, and how long it takes to answer.
    void setCount(std::int32_t count, int delayMs = 0) {
        std::lock_guard<std::mutex> g(m_);
        count_ = count;
        countDelayMs_ = delayMs;
    }
    void setAnswerRegistrations(bool on) { answerX_ = on; }
    // Off: the engine stops reading its client (what it sends piles up in the sockets).
    void setReading(bool on) { reading_ = on; }
    // Off: frames are only counted (waitForCount), not kept, so that a flood of the library's
    // answers does not fill the test's own heap, which a test of the library's memory reads.
    void keepFrames(bool on) {
        std::lock_guard<std::mutex> g(m_);
        keepFrames_ = on;
    }

    // A KISS TNC from now on: what arrives is read as KISS frames (kissFrames).
    void setKiss(bool on) { kiss_ = on; }
    std::vector<kiss::Frame> kissFrames() {
        std::lock_guard<std::mutex> g(m_);
        return kissFrames_;
    }
    bool waitForKiss(const std::function<bool(const kiss::Frame&)>& test, int timeoutMs = 3000) {
        // The test function runs with m_ held, so it may look at the frame but not call this
        // engine. Frames that arrived before the call count too.
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
            for (const kiss::Frame& f : kissFrames_)
                if (test(f)) return true;
            return false;
        });
    }

    // Every frame received so far.
    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> g(m_);
        return frames_;
    }
    std::vector<Frame> framesOf(char kind) {
        std::vector<Frame> out;
        for (const Frame& f : frames())
            if (f.kind == kind) out.push_back(f);
        return out;
    }
    void clearFrames() {
        std::lock_guard<std::mutex> g(m_);
        frames_.clear();
        counted_.fill(0);
    }
    int connections() const { return connections_; }
    // X frames the client connected now has sent since it connected.
    std::size_t registrationsOfClient() {
        std::lock_guard<std::mutex> g(m_);
        return registrationsOfClient_;
    }
    bool clientConnected() {
        std::lock_guard<std::mutex> g(m_);
        return client_ >= 0;
    }

    // Waits until a received frame satisfies the test; false after the time-out.
    bool waitFor(const std::function<bool(const Frame&)>& test, int timeoutMs = 3000) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
            for (const Frame& f : frames_)
                if (test(f)) return true;
            return false;
        });
    }
    bool waitForKind(char kind, int timeoutMs = 3000) {
        return waitFor([kind](const Frame& f) { return f.kind == kind; }, timeoutMs);
    }
    // Waits for the n-th frame of a kind (1-based).
    bool waitForCount(char kind, std::size_t n, int timeoutMs = 3000) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                            [&] { return counted_[static_cast<unsigned char>(kind)] >= n; });
    }
    bool waitForClient(int timeoutMs = 3000) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return client_ >= 0; });
    }
    bool waitForNoClient(int timeoutMs = 3000) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return client_ < 0; });
    }

private:
    void listen(std::uint16_t port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        // Asked after bind, since only then is a port chosen by the system known. It is kept for
        // restart().
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, because serve() uses listener_ without a lock.
        thread_ = std::thread([this] { serve(); });
    }

    void closeAll() {
        std::vector<std::thread> delayed;
        {
            std::lock_guard<std::mutex> g(m_);
            delayed.swap(delayed_);
        }
        for (std::thread& t : delayed) t.join();
        dropClient();
        closeDropped();
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        std::lock_guard<std::mutex> g(m_);
        cv_.notify_all();
    }

    void closeDropped() {
        std::lock_guard<std::mutex> g(m_);
        for (int fd : dropped_) ::close(fd);
        dropped_.clear();
    }

    void serve() {
        agw::FrameReader reader;
        kiss::Decoder kissReader;
        while (!stopping_) {
            closeDropped();
            int client;
            {
                std::lock_guard<std::mutex> g(m_);
                client = client_;
            }
            pollfd p[2] = {{listener_, POLLIN, 0}, {client, POLLIN, 0}};
            ::poll(p, client >= 0 && reading_ ? 2 : 1, 20);
            if (p[0].revents & POLLIN) {
                int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                std::lock_guard<std::mutex> g(m_);
                if (client_ >= 0) ::close(client_);
                client_ = c;
                ++connections_;
                registrationsOfClient_ = 0;
                reader.reset();
                kissReader.reset();
                cv_.notify_all();
                continue;
            }
            if (client >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                std::uint8_t buffer[8192];
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    std::lock_guard<std::mutex> g(m_);
                    if (client_ == client) {
                        ::close(client_);
                        client_ = -1;
                    }
                    cv_.notify_all();
                    continue;
                }
                if (kiss_) {
                    std::vector<kiss::Frame> got;
                    kissReader.feed(buffer, static_cast<std::size_t>(n), got);
                    std::lock_guard<std::mutex> g(m_);
                    kissFrames_.insert(kissFrames_.end(), got.begin(), got.end());
                    cv_.notify_all();
                    continue;
                }
                std::vector<Frame> got;
                if (!reader.feed(buffer, static_cast<std::size_t>(n), got)) {
                    oversized_ = true;
                    dropClient();
                    continue;
                }
                for (const Frame& f : got) answer(f);
                std::lock_guard<std::mutex> g(m_);
                for (const Frame& f : got) {
                    registrationsOfClient_ += f.kind == 'X';
                    ++counted_[static_cast<unsigned char>(f.kind)];
                }
                if (keepFrames_) frames_.insert(frames_.end(), got.begin(), got.end());
                cv_.notify_all();
            }
        }
    }

    void answer(const Frame& f) {
        if (f.kind == 'R') {
            Frame r = frame('R', 0, "", "");
            r.data = {0xd5, 0x07, 0, 0, 0x7f, 0, 0, 0};
            send(r);
        } else if (f.kind == 'X' && answerX_) {
            Frame r = frame('X', f.port, f.from, "");
            r.data = {1};
            send(r);
        } else if (f.kind == 'Y') {
            int delay;
            std::int32_t count;
            {
                std::lock_guard<std::mutex> g(m_);
                delay = countDelayMs_;
                count = count_;
            }
            Frame r = frame('Y', f.port, f.from, f.to);
            // Four bytes, lowest first: a count of 300 goes out as 0x2C, 0x01, 0, 0.
            r.data = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                      static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
            if (delay == 0) {
                send(r);
            } else {
                std::lock_guard<std::mutex> g(m_);
                // Sleeping in its own thread leaves serve() free to read on. The count was fixed
                // when the question came, so a setCount made meanwhile does not alter this answer.
                delayed_.emplace_back([this, r, delay] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    send(r);
                });
            }
        }
        // Such a frame is only flagged; it is still recorded like the others.
        if (f.data.size() > agw::kMaxSendData) oversized_ = true;
    }

public:
    // Once set it stays set, also across restart().
    std::atomic<bool> oversized_{false}; // a frame above the engine's limit arrived

private:
    std::atomic<bool> kiss_{false};
    std::vector<kiss::Frame> kissFrames_;

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> answerX_{true};
    std::atomic<bool> reading_{true};
    int listener_ = -1;
    int client_ = -1;
    std::vector<int> dropped_; // sockets dropClient ended, for the serving thread to close
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::vector<Frame> frames_;
    std::array<std::size_t, 256> counted_{}; // frames of each kind since the last clearFrames
    bool keepFrames_ = true;
    std::size_t registrationsOfClient_ = 0;
    std::vector<std::thread> delayed_; // late Y answers
    std::int32_t count_ = 0;
    int countDelayMs_ = 0;
};

} // namespace agwtest
