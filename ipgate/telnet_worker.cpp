// The port's worker thread, until the port closes. It alone waits on the port's sockets,
// receives, accepts, and completes links and logins. A pass waits for what can happen (a caller
// at the listener, the waker, a socket with something to read, room on one whose output waits)
// or for the nearest time it has to act at itself; an idle port waits without a time-out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/channel_reports.h"
#include "framework/event_queue.h"
#include "ipgate/caller_admission.h"
#include "ipgate/driver_log.h"
#include "ipgate/outgoing_link.h"
#include "ipgate/telnet_channels.h"
#include "ipgate/telnet_port.h"
#include "ipgate/telnet_session.h"
#include "kivdrv.h"

namespace ipgate {

namespace {

using Guard = std::lock_guard<std::mutex>;

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int64_t kLongestWaitMs = 24 * 60 * 60 * 1000; // a wait's time-out fits an int
constexpr int kAfterFailedWaitMs = 100;                 // a wait that fails at once must not make the worker spin
// A crowd that calls back the moment it is closed fills the listen backlog: a caller behind it
// waits until the worker has taken in or turned away everyone before it.
constexpr int kAcceptsPerPass = 64;

// The dialogue's view of one channel while the worker feeds it a block: sends go to the
// channel's socket or its output queue, the login request to the host window, and events
// wait until the record has been stored.
class WorkerSink : public SessionSink {
public:
    WorkerSink(kiv::DriverPort* port, TelnetPortState* t) : port_(port), t_(t) {
        arena_.reserve(4 * kLineBytes);
        events_.reserve(2 * kLineBytes + 4);
        output_.reserve(kFlushAt + 2 * kLineBytes);
    }
    void reset(int32_t channel, uint32_t generation) {
        channel_ = channel;
        generation_ = generation;
        overflowed_ = false;
        arena_.clear();
        events_.clear();
        output_.clear();
    }
    // The channel's output queue could not take what the dialogue sent.
    bool overflowed() const { return overflowed_; }

    // What the dialogue sends for one block goes out together: the same bytes in the same order
    // as one send per echoed character, in one call instead of hundreds.
    void send(const void* bytes, int count) override {
        if (overflowed_ || count <= 0) return;
        if (output_.size() + static_cast<size_t>(count) > kFlushAt) flush();
        output_.append(static_cast<const char*>(bytes), static_cast<size_t>(count));
    }
    void flush() {
        if (output_.empty()) return;
        Guard g(t_->channelLock);
        flushLocked();
    }
    void flushLocked() {
        // Behind whatever the host's thread queued meanwhile; nothing for a channel ended meanwhile.
        if (!overflowed_ && !output_.empty() && t_->channels[channel_].generation == generation_ &&
            sendOrQueueLocked(t_, channel_, output_.data(), output_.size()) == Output::Overflow)
            overflowed_ = true;
        output_.clear();
    }

    bool request(const char* text, std::intptr_t* answer) override {
        flush(); // the caller sees the echo of the line before the host is asked
        if (overflowed_) return false;
        *answer = port_->hostWindow ? plat::sendMessage(port_->hostWindow, kiv::messageNumbers().request, 1,
                                                        reinterpret_cast<std::intptr_t>(text))
                                    : 0;
        // The host's thread may have ended or reused the channel while it answered.
        Guard g(t_->channelLock);
        return t_->channels[channel_].generation == generation_;
    }

    void event(int32_t kind, const void* bytes, int32_t length) override {
        events_.push_back({kind, arena_.size(), static_cast<size_t>(length)});
        arena_.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
    }

    // A turned-down answer: the login counts as failed if it ends before admission.
    void loginFailed() override {
        Guard g(t_->channelLock);
        TelnetChannel& c = t_->channels[channel_];
        if (c.generation == generation_) c.badAnswer = 1;
    }

    void pushEvents() {
        for (const Pending& e : events_)
            kiv::pushEvent(port_, channel_, e.kind, arena_.data() + e.offset, static_cast<int32_t>(e.length));
    }

private:
    struct Pending {
        int32_t kind;
        size_t offset, length;
    };
    static constexpr size_t kFlushAt = 2048;
    kiv::DriverPort* port_;
    TelnetPortState* t_;
    int32_t channel_ = 0;
    uint32_t generation_ = 0;
    bool overflowed_ = false;
    std::string arena_;
    std::vector<Pending> events_;
    std::string output_;
};

struct Watched {
    int32_t channel; // 0 for the listening socket and the waker
    uint32_t generation;
};

class Worker {
public:
    explicit Worker(kiv::DriverPort* port) : port_(port), t_(telnetState(port)), sink_(port, t_) {
        size_t n = static_cast<size_t>(port->channelCount) + 2;
        entries_.reserve(n);
        watched_.reserve(n);
        overdue_.reserve(n);
        attemptsOverdue_.reserve(n);
        overdueWhy_.reserve(n);
        lastSweepAt_ = steadyMs();
    }

    void pass() {
        // Drained first: everything the pass reads from here on is at least as new as the
        // signals it takes away, and a signal that comes later ends the wait at once. Without a
        // time-out a signal taken away unread (a close, a socket handed over) would wait for
        // whatever wakes the worker next.
        if (wakerRang_) plat::wakerDrain(t_->waker);
        closeHandedOverSockets(t_);
        if (t_->running != 1) return;
        const int64_t now = steadyMs();
        int64_t due = endOverdueChannels(now);

        // The send-buffer size of a channel that does not send is asked here, all at once, rarely.
        const int64_t sweepEvery = t_->sendBufferSweepMs;
        const bool sweep = now >= lastSweepAt_ + sweepEvery;
        if (sweep) lastSweepAt_ = now;
        bool anySocket = false;
        entries_.clear();
        watched_.clear();
        watch(t_->con_sock, plat::kWaitRead, {0, 0}); // always first
        watch(plat::wakerSocket(t_->waker), plat::kWaitRead, {0, 0});
        for (int32_t ch = 1; ch <= port_->channelCount; ++ch) {
            reportChannelStatus(port_, ch, 0, sweep ? SizeQuery::Now : SizeQuery::WhenDue);
            Guard g(t_->channelLock);
            const TelnetChannel& c = t_->channels[ch];
            if (c.socket != plat::kNoSocket) {
                anySocket = true;
                const int64_t askAt = sendBufferAskDueLocked(t_, ch, now);
                if (askAt != 0) due = std::min(due, askAt);
            }
            switch (c.state) {
            case Connected:
            case AwaitCallsign:
            case AwaitPassword: {
                // Watched for room too while output waits for the socket.
                const uint8_t room = t_->outputs[ch].empty() ? 0 : plat::kWaitWrite;
                watch(c.socket, plat::kWaitRead | room, {ch, c.generation});
                break;
            }
            case Connecting:
                watch(c.socket, plat::kWaitWrite | plat::kWaitExcept, {ch, c.generation});
                break;
            default:
                break;
            }
        }

        if (anySocket) due = std::min(due, lastSweepAt_ + sweepEvery);

        int ready = plat::waitSockets(entries_.data(), entries_.size(), timeoutUntil(due));
        if (ready < 0) {
            // The sets tell nothing after a failed wait; build them anew in the next pass.
            wakerRang_ = true;
            plat::sleepMs(kAfterFailedWaitMs);
            return;
        }
        wakerRang_ = (entries_[1].ready & plat::kWaitRead) != 0;
        if (ready == 0) return;

        for (size_t i = 2; i < entries_.size(); ++i) {
            const plat::WaitEntry& e = entries_[i];
            const Watched& w = watched_[i];
            if (e.ready & plat::kWaitExcept) {
                linkFailed(w);
                continue;
            }
            if (e.ready & plat::kWaitWrite) writable(w, e.socket);
            if (e.ready & plat::kWaitRead) receive(w, e.socket);
        }
        if (entries_[0].ready & plat::kWaitRead) takeInCallers();
    }

private:
    void watch(plat::Socket s, uint8_t want, Watched w) {
        entries_.push_back({s, want, 0});
        watched_.push_back(w);
    }

    // The wait's time-out for a time of the steady clock: none for kNever.
    static int timeoutUntil(int64_t due) {
        if (due == kNever) return -1;
        return static_cast<int>(std::clamp<int64_t>(due - steadyMs(), 0, kLongestWaitMs));
    }

    // A login that has not ended in time, and a channel whose caller has taken nothing of its
    // waiting output for the send limit, are ended as if the caller had left. One look at every
    // record finds both, and the nearest time at which one of the others will be (kNever: none).
    // The caller whose login ran out of time is told so first. An outgoing link's attempt that
    // has had its share of the link's time gives way to the next address.
    int64_t endOverdueChannels(int64_t now) {
        int64_t due = kNever;
        const int64_t loginLimit = t_->loginTimeoutMs; // 0: no limit
        const int64_t sendLimit = t_->sendTimeoutMs;
        overdue_.clear();
        overdueWhy_.clear();
        attemptsOverdue_.clear();
        {
            Guard g(t_->channelLock);
            for (int32_t ch = 1; ch <= port_->channelCount; ++ch) {
                const TelnetChannel& c = t_->channels[ch];
                const bool inLogin = c.state == AwaitCallsign || c.state == AwaitPassword;
                const bool timed = inLogin && loginLimit > 0;
                const bool waiting = !t_->outputs[ch].empty();
                if (c.state == Connecting) {
                    if (now >= c.attemptEndsAt)
                        attemptsOverdue_.push_back({ch, c.generation});
                    else
                        due = std::min(due, c.attemptEndsAt);
                    continue;
                }
                const bool loginOverdue = timed && now - c.loginSince >= loginLimit;
                const bool outputStalled = waiting && now - c.outputSince >= sendLimit;
                if (loginOverdue || outputStalled) {
                    overdue_.push_back({ch, c.generation});
                    overdueWhy_.push_back({c.peerAddress, outputStalled});
                    if (!outputStalled) sendOrQueueLocked(t_, ch, kLoginTimedOutText, sizeof kLoginTimedOutText - 1);
                    continue;
                }
                if (timed) due = std::min(due, c.loginSince + loginLimit);
                if (waiting) due = std::min(due, c.outputSince + sendLimit);
            }
        }
        for (const Watched& w : attemptsOverdue_)
            if (const int64_t end = nextLinkAttempt(port_, w.channel, w.generation)) due = std::min(due, end);
        for (size_t i = 0; i < overdue_.size(); ++i) {
            const Watched& w = overdue_[i];
            if (!endChannelAsLeft(port_, w.channel, w.generation, Caller::Worker)) continue;
            const std::string who = peerText(overdueWhy_[i].peer);
            if (overdueWhy_[i].outputStalled)
                driverLog("port %d: channel %d (%s) ended: its caller took nothing of its output for %g s",
                          t_->portNumber, w.channel, who.c_str(), static_cast<double>(sendLimit) / 1000);
            else
                driverLog("port %d: channel %d (%s) ended: the login took longer than %g s", t_->portNumber, w.channel,
                          who.c_str(), static_cast<double>(loginLimit) / 1000);
        }
        return due;
    }

    // The attempt failed: the link's next address, or its failure.
    void linkFailed(const Watched& w) { nextLinkAttempt(port_, w.channel, w.generation); }

    // A connecting socket that is writable has completed; another one has room for what waits.
    void writable(const Watched& w, plat::Socket s) {
        char call[kRemoteCallBytes];
        {
            Guard g(t_->channelLock);
            TelnetChannel& c = t_->channels[w.channel];
            if (c.generation != w.generation || c.socket != s) return;
            if (c.state != Connecting) {
                sendQueuedLocked(t_, w.channel);
                return;
            }
            c.state = Connected; // transparent stays set; the socket stays non-blocking
            std::memcpy(call, c.remoteCall, sizeof call);
        }
        kiv::pushChannelReport(port_, w.channel, kiv::ChannelReport::Connected, call);
    }

    void receive(const Watched& w, plat::Socket s) {
        int n = plat::recvBytes(s, buffer_, sizeof buffer_);
        if (n < 0 && plat::lastSocketError() == plat::kErrWouldBlock) return; // nothing after all
        if (n <= 0) {
            endChannelAsLeft(port_, w.channel, w.generation, Caller::Worker);
            return;
        }
        TelnetDialogue dialogue;
        IpAddress callerAddress;
        {
            Guard g(t_->channelLock);
            const TelnetChannel& c = t_->channels[w.channel];
            if (c.generation != w.generation) return; // ended by the host meanwhile
            dialogue = c;                             // the dialogue's part of the record
            callerAddress = c.peerAddress;
        }
        sink_.reset(w.channel, w.generation);
        FeedResult result = feedBlock(dialogue, w.channel, buffer_, n, sink_);
        plat::Socket closeNow = plat::kNoSocket;
        if (!sink_.overflowed() && result != FeedResult::Abandon) {
            Guard g(t_->channelLock);
            TelnetChannel& c = t_->channels[w.channel];
            if (c.generation != w.generation) return;
            // What the dialogue sent goes out before the record changes, also before a close.
            sink_.flushLocked();
            if (!sink_.overflowed()) {
                if (result == FeedResult::Clear)
                    closeNow = clearRecordLocked(t_, w.channel, Caller::Worker);
                else
                    static_cast<TelnetDialogue&>(c) = dialogue; // the host's thread keeps the other fields
            }
        }
        if (sink_.overflowed()) {
            // The caller does not take its echoes: treated as gone, like a failed receive.
            driverLog("port %d: channel %d (%s) ended: its caller does not take its echoes", t_->portNumber, w.channel,
                      peerText(callerAddress).c_str());
            endChannelAsLeft(port_, w.channel, w.generation, Caller::Worker);
            return;
        }
        if (result == FeedResult::Abandon) return;
        plat::closeSocket(closeNow);
        // Queued only now, so that a host reacting to "CONNECTED" finds the channel connected.
        sink_.pushEvents();
    }

    // Callers waiting in the listen backlog are taken in together, up to a few per pass, so
    // that a burst of them is greeted within a few passes.
    void takeInCallers() {
        takeInCaller();
        for (int more = 1; more < kAcceptsPerPass; ++more) {
            plat::WaitEntry listener{t_->con_sock, plat::kWaitRead, 0};
            if (plat::waitSockets(&listener, 1, 0) != 1) return;
            takeInCaller();
        }
    }

    void takeInCaller() {
        IpAddress address{};
        plat::Socket s = plat::acceptConnection(t_->con_sock, &address);
        if (s == plat::kNoSocket) return; // nothing taken in, no channel touched
        admitCaller(port_, s, address);
    }

    kiv::DriverPort* port_;
    TelnetPortState* t_;
    WorkerSink sink_;
    std::vector<plat::WaitEntry> entries_;
    std::vector<Watched> watched_;
    std::vector<Watched> overdue_;
    std::vector<Watched> attemptsOverdue_; // outgoing links whose attempt ran out of time
    struct OverdueWhy {
        IpAddress peer;
        bool outputStalled; // otherwise the login ran out of time
    };
    std::vector<OverdueWhy> overdueWhy_; // beside overdue_, for the log once the lock is let go
    bool wakerRang_ = true;              // drained at the start of the next pass
    int64_t lastSweepAt_ = 0;            // when every channel's send-buffer size was asked last
    uint8_t buffer_[kLineBytes];
};

} // namespace

uint32_t TelnetWorker(void* argument) {
    kiv::DriverPort* port = static_cast<kiv::DriverPort*>(argument);
    TelnetPortState* t = telnetState(port);
    plat::signalRaise(t->workerStarted);
    while (t->running == 1) {
        // An exception leaving the thread would end the host's process. A pass that runs out
        // of memory ends there, and the worker starts afresh after a pause.
        try {
            Worker worker(port);
            while (t->running == 1) worker.pass();
        } catch (...) {
            plat::sleepMs(kAfterFailedWaitMs);
        }
    }
    if (t->parkOnExit) plat::raiseAndPark(t->workerLeft);
    return 1;
}

} // namespace ipgate
