// A node that tests script: streams free or taken, sessions that connect and end, received
// messages, monitored frames, send-queue counts and free buffers. It records every call of the
// node library with its arguments, and signals "ZELWindowMessage" to the window that a stream
// was given, the way a node does (posted, never sent). Its demo mode plays a remote station
// that answers each line and a few monitored frames now and then.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zel/node_backend.h"

namespace zel32 {

class NodeSimulator : public NodeBackend {
public:
    ~NodeSimulator() override;

    // --- the node library's functions ---
    int32_t findFreeStream() override;
    int32_t setAppl(int32_t stream, int32_t flags, int32_t mask) override;
    int32_t setHandle(int32_t stream, void* window) override;
    int32_t deallocateStream(int32_t stream) override;
    int32_t sessionControl(int32_t stream, int32_t command, int32_t parameter) override;
    int32_t sessionState(int32_t stream, int32_t* state, int32_t* change) override;
    int32_t getCallsign(int32_t stream, char* buffer20) override;
    int32_t getMsg(int32_t stream, uint8_t* buffer300, int32_t* length, int32_t* count) override;
    int32_t getRaw(int32_t stream, uint8_t* buffer500, int32_t* length, int32_t* count) override;
    int32_t sendMsg(int32_t stream, const uint8_t* data, int32_t length) override;
    int32_t sendRaw(int32_t nodePort, const uint8_t* frame, int32_t length) override;
    int32_t txCount(int32_t stream) override;
    int32_t getFreeBuffs() override;

    // --- scripting ---
    void reset();
    void addStreams(int32_t first, int32_t count); // exist and free
    void setStreamTaken(int32_t stream, bool taken);
    void queueFindFreeStream(int32_t answer); // answered before the pool, in order
    // Sets what SessionState and GetCallsign report; callsignBytes up to 20, no NUL needed.
    void setSession(int32_t stream, int32_t state, int32_t change, const char* callsign, int32_t callsignBytes);
    void connect(int32_t stream, const char* callsign); // reported with change 1, signalled
    void disconnect(int32_t stream);
    // A message for GetMsg. reportedLength/reportedCount: what GetMsg reports (INT32_MIN: the natural
    // values); at most 300 bytes are copied whatever is reported.
    void queueMessage(int32_t stream, const void* bytes, int32_t count, bool signal, int32_t reportedLength = INT32_MIN,
                      int32_t reportedCount = INT32_MIN);
    void queueFrame(int32_t stream, const void* bytes, int32_t count, bool signal, int32_t reportedLength = INT32_MIN,
                    int32_t reportedCount = INT32_MIN);
    // A monitored frame (MonitorBuffer layout) for every stream registered with flags 130.
    int32_t monitorFrame(const void* bytes, int32_t count);
    void signal(int32_t stream, uint32_t bits);
    void signalWindow(void* window, int32_t stream, uint32_t bits);
    void setTxCount(int32_t stream, int32_t count);
    void setFreeBuffers(int32_t count);
    void setAutoAnswer(bool on); // connect and disconnect requests are answered at once

    std::vector<std::string> calls();
    void clearCalls();
    void* streamWindow(int32_t stream);
    int32_t streamFlags(int32_t stream); // 0 while not registered
    int32_t streamMask(int32_t stream);

    bool enableDemo(int32_t framePeriodMs);
    void disableDemo();

    static std::string windowText(const void* window); // how calls show a window
    static constexpr const char* kDemoRemote = "N0SIM-1";

private:
    struct Item {
        std::vector<uint8_t> bytes;
        int32_t reportedLength; // INT32_MIN: the size
        int32_t reportedCount;  // INT32_MIN: how many still wait
    };
    struct Stream {
        bool exists = false, taken = false;
        int32_t flags = 0, mask = 0;
        void* window = nullptr;
        int32_t state = 0, change = 0;
        char callsign[kCallsignBytes] = {};
        std::deque<Item> messages, frames;
        int32_t txCount = 0;
    };

    Stream& at(int32_t stream) { return streams_[stream]; }
    void record(std::string text);
    void post(void* window, int32_t stream, uint32_t bits);
    void setSessionLocked(Stream& s, int32_t state, const char* callsign);
    int32_t take(std::deque<Item>& items, uint8_t* buffer, int32_t size, int32_t* length, int32_t* count);
    void demoLoop(int32_t periodMs);

    std::recursive_mutex m_;
    std::map<int32_t, Stream> streams_;
    std::deque<int32_t> freeAnswers_;
    std::vector<std::string> calls_;
    int32_t freeBuffers_ = 100;
    bool autoAnswer_ = false;

    bool demo_ = false;
    bool demoStop_ = false;
    std::condition_variable_any demoWake_;
    std::thread demoThread_;
    int32_t demoFrames_ = 0;
};

NodeSimulator& simulator();

// A UI frame in the MonitorBuffer layout: 4 bytes, the node port, 2 bytes, the addresses
// (destination, source, digipeaters), control 0x03, PID 0xF0, the text.
std::vector<uint8_t> monitorUiFrame(int32_t nodePort, const char* destination, const char* source,
                                    const std::vector<std::string>& digipeaters, const std::string& text);

} // namespace zel32
