#include <chrono>
#include <mutex>
#include <thread>

#include "framework/port_registry.h"
#include "ipgate/telnet_channels.h"
#include "ipgate/telnet_port.h"
#include "platform/sockets.h"
#include "tests/scenarios/ipgate/steady_send_buffer.h"

bool holdSendBufferSteady(std::int32_t port, std::int32_t channel) {
    ipgate::TelnetPortState* state = ipgate::telnetState(kiv::findPort(port));
    if (!state) return false;
    {
        std::lock_guard<std::mutex> g(state->channelLock);
        plat::Socket s = state->channels[channel].socket;
        if (!plat::setSendBufferSize(s, 128 * 1024) || !plat::getSendBufferSize(s, &state->sendBufferSize))
            return false;
    }
    // The driver asks the size again only when it may have moved by itself: asked and reported
    // here, and the host has read the report by the time this returns. The host reads on its
    // own thread and records what it read there, which nothing here can see: a pause it is.
    ipgate::reportChannelStatus(kiv::findPort(port), channel, 0, ipgate::SizeQuery::Now);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
}
