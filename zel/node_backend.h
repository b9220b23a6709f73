// What stands behind the node library's thirteen functions in a zel32.dll of our own. The
// exported C surface (node_exports.cpp) forwards every call to the backend of its build: the
// scripted simulator (tools/zel32sim) or the AGW packet-engine client (agwnode).
#pragma once
#include <cstdint>

namespace zel32 {

class NodeBackend {
public:
    virtual ~NodeBackend() = default;
    virtual int32_t findFreeStream() = 0;
    virtual int32_t setAppl(int32_t stream, int32_t flags, int32_t mask) = 0;
    virtual int32_t setHandle(int32_t stream, void* window) = 0;
    virtual int32_t deallocateStream(int32_t stream) = 0;
    virtual int32_t sessionControl(int32_t stream, int32_t command, int32_t parameter) = 0;
    virtual int32_t sessionState(int32_t stream, int32_t* state, int32_t* change) = 0;
    virtual int32_t getCallsign(int32_t stream, char* buffer20) = 0;
    virtual int32_t getMsg(int32_t stream, uint8_t* buffer300, int32_t* length, int32_t* count) = 0;
    virtual int32_t getRaw(int32_t stream, uint8_t* buffer500, int32_t* length, int32_t* count) = 0;
    virtual int32_t sendMsg(int32_t stream, const uint8_t* data, int32_t length) = 0;
    virtual int32_t sendRaw(int32_t nodePort, const uint8_t* frame, int32_t length) = 0;
    virtual int32_t txCount(int32_t stream) = 0;
    virtual int32_t getFreeBuffs() = 0;
};

// The backend of this build.
NodeBackend& nodeBackend();

// Buffer sizes the driver hands over; a backend writes no more than these.
constexpr int32_t kCallsignBytes = 20;
constexpr int32_t kMessageBytes = 300;
constexpr int32_t kMonitorBytes = 500;

} // namespace zel32
