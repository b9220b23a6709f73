/*
 * Plays the node library in memory: each stream holds a session state, a window and queues of
 * messages and frames. The scripting calls fill them and the node functions read them, recording
 * each call as text. A change is stored first and then signalled by post; the receiver fetches it
 * with sessionState, getMsg or getRaw. One recursive mutex, m_, guards this state, so a method
 * that holds it may call another that takes it. Demo mode adds a thread that feeds monitored
 * frames, and that thread must be joined without holding m_.
 */
#include "tools/zel32sim/simulator.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/windowing.h"

namespace zel32 {

namespace {

// Two digits a byte with nothing between: 0x0A 0xF0 gives "0af0". Null data gives an empty text.
std::string hexBytes(const uint8_t* data, int32_t length) {
    std::string out;
    char two[3];
    for (int32_t i = 0; data && i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", data[i]);
        out += two;
    }
    return out;
}

// Printable bytes as they are, the others as \xHH.
std::string quotedBytes(const uint8_t* data, int32_t length) {
    // Quotes and backslashes inside the data become \x22 and \x5c, so the closing quote of a
    // recorded text cannot be mistaken.
    std::string out = "\"";
    char esc[5];
    for (int32_t i = 0; data && i < length; ++i) {
        uint8_t c = data[i];
        if (c == '\r') {
            out += "\\r";
        } else if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out + "\"";
}

std::string args(std::initializer_list<int32_t> values) {
    std::string out;
    for (int32_t v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

// Writes one AX.25 address: six characters shifted left by one bit, padded with shifted spaces
// (0x40), then the SSID byte. "N0SIM-1" as the last address ends in ((1 | 0x30) << 1) | 1 = 0x63.
// Bit 0 marks the end of the address list. Characters past the sixth are dropped, but the SSID is
// still found behind the dash.
void encodeAddress(const char* call, bool last, bool repeated, uint8_t out[7]) {
    int i = 0;
    for (; i < 6 && call[i] && call[i] != '-'; ++i) out[i] = static_cast<uint8_t>(call[i] << 1);
    for (int j = i; j < 6; ++j) out[j] = 0x40;
    const char* dash = std::strchr(call, '-');
    int ssid = dash ? std::atoi(dash + 1) & 0x0F : 0;
    out[6] = static_cast<uint8_t>(((ssid | 0x30) << 1) | (last ? 1 : 0) | (repeated ? 0x80 : 0));
}

} // namespace

// Builds a 7-byte node header, the addresses, two bytes of control and protocol, then the text.
// Without digipeaters that is 23 bytes plus the text; each digipeater adds 7.
std::vector<uint8_t> monitorUiFrame(int32_t nodePort, const char* destination, const char* source,
                                    const std::vector<std::string>& digipeaters, const std::string& text) {
    // Of the header only the port is filled in, masked to seven bits; the other bytes stay zero.
    std::vector<uint8_t> out(7, 0);
    out[4] = static_cast<uint8_t>(nodePort & 0x7F);
    uint8_t addr[7];
    encodeAddress(destination, false, false, addr);
    addr[6] |= 0x80; // command
    out.insert(out.end(), addr, addr + 7);
    // Exactly one address may carry the end mark: the source when nothing follows it, otherwise
    // the last digipeater.
    encodeAddress(source, digipeaters.empty(), false, addr);
    out.insert(out.end(), addr, addr + 7);
    for (size_t i = 0; i < digipeaters.size(); ++i) {
        std::string call = digipeaters[i];
        // A trailing star, as in "RELAY*", says that this station has already repeated the frame.
        // It becomes the 0x80 bit and must be removed first, or it would be encoded as a character
        // of the call.
        bool repeated = !call.empty() && call.back() == '*';
        if (repeated) call.pop_back();
        encodeAddress(call.c_str(), i + 1 == digipeaters.size(), repeated, addr);
        out.insert(out.end(), addr, addr + 7);
    }
    // 0x03 is the AX.25 control byte of a UI frame, and 0xF0 means no layer 3 protocol.
    out.push_back(0x03);
    out.push_back(0xF0);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// The destructor does not run for this object, so a running demo ends only by disableDemo or
// reset.
NodeSimulator& simulator() {
    // Never destroyed: a demo thread must not outlive its object at unload.
    static NodeSimulator* sim = new NodeSimulator;
    return *sim;
}

// Destroying a std::thread that was not joined would terminate the process.
NodeSimulator::~NodeSimulator() { disableDemo(); }

// Formatted as a number because the output of %p differs between C libraries; a null window gives
// "0x0".
std::string NodeSimulator::windowText(const void* window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    return text;
}

// The caller holds m_.
void NodeSimulator::record(std::string text) { calls_.push_back(std::move(text)); }

// A stream without a window is skipped silently, and the signal is not kept for later. Callers
// store the change before they post, so the receiver finds it.
void NodeSimulator::post(void* window, int32_t stream, uint32_t bits) {
    if (!window) return;
    static const uint32_t message = plat::registerMessage("ZELWindowMessage");
    plat::postMessage(window, message, static_cast<std::uintptr_t>(stream), static_cast<std::intptr_t>(bits));
}

// --- the node library's functions ---

int32_t NodeSimulator::findFreeStream() {
    std::lock_guard<std::recursive_mutex> g(m_);
    // 255 is the answer when no stream is free. Scripted answers go first and are not checked
    // against the pool. The stream found is not marked as taken here, so a second call gives the
    // same number until setAppl takes it.
    int32_t answer = 255;
    if (!freeAnswers_.empty()) {
        answer = freeAnswers_.front();
        freeAnswers_.pop_front();
    } else {
        for (auto& [number, s] : streams_) {
            if (s.exists && !s.taken) {
                answer = number;
                break;
            }
        }
    }
    record("FindFreeStream()=" + std::to_string(answer));
    return answer;
}

int32_t NodeSimulator::setAppl(int32_t stream, int32_t flags, int32_t mask) {
    std::lock_guard<std::recursive_mutex> g(m_);
    record("SetAppl(" + args({stream, flags, mask}) + ")");
    // A stream that was never added gets an entry here too, but its `exists` stays false and
    // findFreeStream does not offer it.
    Stream& s = at(stream);
    s.taken = true;
    s.flags = flags;
    s.mask = mask;
    return 1;
}

int32_t NodeSimulator::setHandle(int32_t stream, void* window) {
    std::lock_guard<std::recursive_mutex> g(m_);
    record("ZELSetHandle(" + std::to_string(stream) + "," + windowText(window) + ")");
    at(stream).window = window;
    return 1;
}

int32_t NodeSimulator::deallocateStream(int32_t stream) {
    std::lock_guard<std::recursive_mutex> g(m_);
    record("DeallocateStream(" + std::to_string(stream) + ")");
    // Looked up with find, so that an unknown number creates no entry.
    auto it = streams_.find(stream);
    if (it != streams_.end()) {
        Stream& s = it->second;
        bool exists = s.exists;
        // Drops the session, the window and whatever was still queued.
        s = Stream{};
        s.exists = exists; // back in the pool, signalling nobody
    }
    return 1;
}

// The caller holds m_ and posts signal 4 afterwards, so the window is told of the new state.
void NodeSimulator::setSessionLocked(Stream& s, int32_t state, const char* callsign) {
    s.state = state;
    s.change = 1;
    // Cleared first, or a short callsign would keep the tail of a longer one before it.
    std::memset(s.callsign, 0, sizeof s.callsign);
    // As a node may: all 20 bytes used, without a NUL, when the text is that long.
    if (callsign) std::memcpy(s.callsign, callsign, strnlen(callsign, sizeof s.callsign));
}

int32_t NodeSimulator::sessionControl(int32_t stream, int32_t command, int32_t parameter) {
    std::lock_guard<std::recursive_mutex> g(m_);
    record("SessionControl(" + args({stream, command, parameter}) + ")");
    // Without auto-answer the request is only recorded, and the script plays the other side with
    // connect or disconnect.
    if (!autoAnswer_) return 1;
    Stream& s = at(stream);
    // A connect on a connected stream, or a disconnect on an idle one, changes nothing and sends
    // no signal.
    if (command == 1 && s.state != 1) {
        setSessionLocked(s, 1, kDemoRemote);
        post(s.window, stream, 4);
    } else if (command == 2 && s.state == 1) {
        setSessionLocked(s, 0, nullptr);
        post(s.window, stream, 4);
    }
    return 1;
}

// After a connect, the first call gives state 1 and change 1, the second state 1 and change 0. The
// change is cleared even when both pointers are null.
int32_t NodeSimulator::sessionState(int32_t stream, int32_t* state, int32_t* change) {
    std::lock_guard<std::recursive_mutex> g(m_);
    record("SessionState(" + std::to_string(stream) + ")");
    Stream& s = at(stream);
    if (state) *state = s.state;
    if (change) *change = s.change;
    s.change = 0; // a change is reported once
    return 1;
}

int32_t NodeSimulator::getCallsign(int32_t stream, char* buffer20) {
    std::lock_guard<std::recursive_mutex> g(m_);
    record("GetCallsign(" + std::to_string(stream) + ")");
    // The full field is copied whatever the callsign's length, so the buffer must hold
    // kCallsignBytes and the text may lack a NUL.
    if (buffer20) std::memcpy(buffer20, at(stream).callsign, kCallsignBytes);
    return 1;
}

// Takes the oldest item from a stream's queue; the caller holds m_. The item is gone afterwards
// even if the buffer was null or too small: 400 bytes with size 300 copy 300, report 400 and lose
// the rest. INT32_MIN in an item stands for the natural value.
int32_t NodeSimulator::take(std::deque<Item>& items, uint8_t* buffer, int32_t size, int32_t* length, int32_t* count) {
    if (items.empty()) {
        if (length) *length = 0;
        if (count) *count = 0;
        return 0;
    }
    Item item = std::move(items.front());
    items.pop_front();
    int32_t n = std::min(static_cast<int32_t>(item.bytes.size()), size);
    if (buffer && n > 0) std::memcpy(buffer, item.bytes.data(), static_cast<size_t>(n));
    if (length)
        *length = item.reportedLength != INT32_MIN ? item.reportedLength : static_cast<int32_t>(item.bytes.size());
    // Counted after the removal, so it tells how many still wait: with three queued, the first
    // call reports 2.
    if (count) *count = item.reportedCount != INT32_MIN ? item.reportedCount : static_cast<int32_t>(items.size());
    return 1;
}

int32_t NodeSimulator::getMsg(int32_t stream, uint8_t* buffer300, int32_t* length, int32_t* count) {
    std::lock_guard<std::recursive_mutex> g(m_);
    record("GetMsg(" + std::to_string(stream) + ")");
    return take(at(stream).messages, buffer300, kMessageBytes, length, count);
}

int32_t NodeSimulator::getRaw(int32_t stream, uint8_t* buffer500, int32_t* length, int32_t* count) {
    std::lock_guard<std::recursive_mutex> g(m_);
    record("GetRaw(" + std::to_string(stream) + ")");
    return take(at(stream).frames, buffer500, kMonitorBytes, length, count);
}

int32_t NodeSimulator::sendMsg(int32_t stream, const uint8_t* data, int32_t length) {
    std::lock_guard<std::recursive_mutex> g(m_);
    record("SendMsg(" + std::to_string(stream) + "," + quotedBytes(data, length) + ")");
    Stream& s = at(stream);
    // Outside the demo, or without a session, the text is only recorded.
    if (!demo_ || s.state != 1 || !data || length <= 0) return 1;
    // The demo's remote station answers each line; "bye" ends the session from its side.
    std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    size_t start = 0;
    // "hello\r\rbye\r" gives "hello", an empty line that is skipped, and "bye". Text after the
    // last \r counts as a line at once; nothing is carried over to the next call.
    while (start < text.size()) {
        size_t end = text.find('\r', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty()) continue;
        // The lower-case copy serves the comparison only; the answer repeats the line as it was
        // typed.
        std::string lower = line;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "bye") {
            // The farewell is queued and signalled before the session ends, so the receiver is
            // told of the text first. Lines after "bye" in the same call are not answered.
            Item reply{{}, INT32_MIN, INT32_MIN};
            std::string bye = std::string(kDemoRemote) + ": 73, closing\r";
            reply.bytes.assign(bye.begin(), bye.end());
            s.messages.push_back(reply);
            post(s.window, stream, 2);
            setSessionLocked(s, 0, nullptr);
            post(s.window, stream, 4);
            return 1;
        }
        // The cut at 200 characters keeps the answer to 218 bytes with a seven-character station
        // name.
        std::string answer = std::string(kDemoRemote) + ": heard \"" + line.substr(0, 200) + "\"\r";
        Item reply{std::vector<uint8_t>(answer.begin(), answer.end()), INT32_MIN, INT32_MIN};
        s.messages.push_back(reply);
        post(s.window, stream, 2);
    }
    return 1;
}

int32_t NodeSimulator::sendRaw(int32_t nodePort, const uint8_t* frame, int32_t length) {
    std::lock_guard<std::recursive_mutex> g(m_);
    record("SendRaw(" + std::to_string(nodePort) + "," + hexBytes(frame, length) + "," + std::to_string(length) + ")");
    return 1;
}

int32_t NodeSimulator::txCount(int32_t stream) {
    std::lock_guard<std::recursive_mutex> g(m_);
    record("TXCount(" + std::to_string(stream) + ")");
    return at(stream).txCount;
}

int32_t NodeSimulator::getFreeBuffs() {
    std::lock_guard<std::recursive_mutex> g(m_);
    record("GetFreeBuffs()");
    return freeBuffers_;
}

// --- scripting ---

void NodeSimulator::reset() {
    // Comes before the lock: disableDemo waits for the demo's thread, which needs m_ to finish.
    disableDemo();
    std::lock_guard<std::recursive_mutex> g(m_);
    streams_.clear();
    freeAnswers_.clear();
    calls_.clear();
    freeBuffers_ = 100;
    autoAnswer_ = false;
}

void NodeSimulator::addStreams(int32_t first, int32_t count) {
    std::lock_guard<std::recursive_mutex> g(m_);
    // A stream that already has an entry keeps its session and queues.
    for (int32_t i = 0; i < count; ++i) at(first + i).exists = true;
}

void NodeSimulator::setStreamTaken(int32_t stream, bool taken) {
    std::lock_guard<std::recursive_mutex> g(m_);
    at(stream).taken = taken;
}

void NodeSimulator::queueFindFreeStream(int32_t answer) {
    std::lock_guard<std::recursive_mutex> g(m_);
    freeAnswers_.push_back(answer);
}

void NodeSimulator::setSession(int32_t stream, int32_t state, int32_t change, const char* callsign,
                               int32_t callsignBytes) {
    // Posts no signal, so a test can set a state that the receiver finds only by asking.
    std::lock_guard<std::recursive_mutex> g(m_);
    Stream& s = at(stream);
    s.state = state;
    s.change = change;
    std::memset(s.callsign, 0, sizeof s.callsign);
    if (callsign && callsignBytes > 0)
        std::memcpy(s.callsign, callsign, static_cast<size_t>(std::min(callsignBytes, kCallsignBytes)));
}

void NodeSimulator::connect(int32_t stream, const char* callsign) {
    std::lock_guard<std::recursive_mutex> g(m_);
    Stream& s = at(stream);
    setSessionLocked(s, 1, callsign);
    post(s.window, stream, 4);
}

void NodeSimulator::disconnect(int32_t stream) {
    std::lock_guard<std::recursive_mutex> g(m_);
    Stream& s = at(stream);
    setSessionLocked(s, 0, nullptr);
    post(s.window, stream, 4);
}

void NodeSimulator::queueMessage(int32_t stream, const void* bytes, int32_t count, bool signal, int32_t reportedLength,
                                 int32_t reportedCount) {
    std::lock_guard<std::recursive_mutex> g(m_);
    Stream& s = at(stream);
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // Null bytes or a count of 0 or less still queue an empty item. take then returns 1 with
    // length 0, unlike the 0 it returns for an empty queue.
    s.messages.push_back({std::vector<uint8_t>(p, p + (p && count > 0 ? count : 0)), reportedLength, reportedCount});
    if (signal) post(s.window, stream, 2);
}

void NodeSimulator::queueFrame(int32_t stream, const void* bytes, int32_t count, bool signal, int32_t reportedLength,
                               int32_t reportedCount) {
    std::lock_guard<std::recursive_mutex> g(m_);
    Stream& s = at(stream);
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    s.frames.push_back({std::vector<uint8_t>(p, p + (p && count > 0 ? count : 0)), reportedLength, reportedCount});
    if (signal) post(s.window, stream, 1);
}

int32_t NodeSimulator::monitorFrame(const void* bytes, int32_t count) {
    std::lock_guard<std::recursive_mutex> g(m_);
    int32_t delivered = 0;
    for (auto& [number, s] : streams_) {
        // Only bit 128 is tested, so flags 130 (128 + 2) pass and flags 2 do not.
        if (!s.taken || !(s.flags & 128)) continue;
        // Takes m_ a second time, which the recursive mutex allows. The stream already has an
        // entry, so the map does not change during the loop.
        queueFrame(number, bytes, count, true);
        ++delivered;
    }
    return delivered;
}

void NodeSimulator::signal(int32_t stream, uint32_t bits) {
    std::lock_guard<std::recursive_mutex> g(m_);
    post(at(stream).window, stream, bits);
}

// Needs no lock, as it touches no stream.
void NodeSimulator::signalWindow(void* window, int32_t stream, uint32_t bits) { post(window, stream, bits); }

void NodeSimulator::setTxCount(int32_t stream, int32_t count) {
    std::lock_guard<std::recursive_mutex> g(m_);
    at(stream).txCount = count;
}

void NodeSimulator::setFreeBuffers(int32_t count) {
    std::lock_guard<std::recursive_mutex> g(m_);
    freeBuffers_ = count;
}

void NodeSimulator::setAutoAnswer(bool on) {
    std::lock_guard<std::recursive_mutex> g(m_);
    autoAnswer_ = on;
}

// Returns a copy, so the caller can read it while further calls are recorded.
std::vector<std::string> NodeSimulator::calls() {
    std::lock_guard<std::recursive_mutex> g(m_);
    return calls_;
}

void NodeSimulator::clearCalls() {
    std::lock_guard<std::recursive_mutex> g(m_);
    calls_.clear();
}

void* NodeSimulator::streamWindow(int32_t stream) {
    std::lock_guard<std::recursive_mutex> g(m_);
    return at(stream).window;
}

int32_t NodeSimulator::streamFlags(int32_t stream) {
    std::lock_guard<std::recursive_mutex> g(m_);
    // The stored flags show only while the stream is taken.
    return at(stream).taken ? at(stream).flags : 0;
}

int32_t NodeSimulator::streamMask(int32_t stream) {
    std::lock_guard<std::recursive_mutex> g(m_);
    return at(stream).mask;
}

// --- demo mode ---

bool NodeSimulator::enableDemo(int32_t framePeriodMs) {
    // Ends an earlier demo first, because assigning to a std::thread that is still joinable
    // terminates the process. It also has to come before the lock.
    disableDemo();
    std::lock_guard<std::recursive_mutex> g(m_);
    if (framePeriodMs < 100) framePeriodMs = 100;
    // A node with a few free streams whose sessions answer at once.
    bool any = false;
    // Streams that a script added are kept as they are; numbers 1 to 8 are made only when there
    // are none.
    for (auto& [number, s] : streams_) any = any || s.exists;
    if (!any)
        for (int32_t i = 1; i <= 8; ++i) at(i).exists = true;
    autoAnswer_ = true;
    demo_ = true;
    demoStop_ = false;
    demoFrames_ = 0;
    // The new thread waits for m_ at its start, so it sees the settings above complete.
    demoThread_ = std::thread([this, framePeriodMs] { demoLoop(framePeriodMs); });
    return true;
}

// The thread object is moved out under the lock and joined after its release; joining with m_ held
// would deadlock, since demoLoop must get m_ back to leave its wait. A call with no demo running
// returns at once. Auto-answer goes off with the demo, even if a script had turned it on.
void NodeSimulator::disableDemo() {
    std::thread t;
    {
        std::lock_guard<std::recursive_mutex> g(m_);
        if (!demo_) return;
        demo_ = false;
        demoStop_ = true;
        autoAnswer_ = false;
        t = std::move(demoThread_);
    }
    // Wakes the loop, which would otherwise sleep out its period before it ends.
    demoWake_.notify_all();
    if (t.joinable()) t.join();
}

void NodeSimulator::demoLoop(int32_t periodMs) {
    static const char* const kTexts[] = {"Simulated node beacon", "WX: 12C, wind SW 3 m/s", "Mailbox up, 42 messages"};
    std::unique_lock<std::recursive_mutex> g(m_);
    for (;;) {
        // Gives up m_ while it waits, so the node functions can run between frames. The condition
        // guards against wake-ups without a stop. The first frame comes one full period after the
        // start.
        demoWake_.wait_for(g, std::chrono::milliseconds(periodMs), [this] { return demoStop_; });
        if (demoStop_) return;
        // Odd n goes through a digipeater and the text turns over every three frames: n = 0 sends
        // the beacon text as #1 directly, n = 1 the weather as #2 through RELAY, n = 4 the weather
        // as #5 directly.
        int32_t n = demoFrames_++;
        std::vector<std::string> via;
        if (n % 2) via.push_back("RELAY*");
        std::string text = std::string(kTexts[n % 3]) + " #" + std::to_string(n + 1) + "\r";
        std::vector<uint8_t> frame = monitorUiFrame(1, "BEACON", kDemoRemote, via, text);
        monitorFrame(frame.data(), static_cast<int32_t>(frame.size()));
    }
}

} // namespace zel32
