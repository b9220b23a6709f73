// The five exports over a driver whose every entry point throws: nothing may reach the host as
// an exception, since it would end the host's process. Each export refuses with 0 instead.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "framework/driver_port.h"
#include "framework/event_queue.h"
#include "framework/library_events.h"
#include "framework/port_registry.h"
#include "kivdrv.h"

namespace {

bool throwing = true;
kiv::DriverPort testPort;

void throwIfAsked() {
    if (throwing) throw std::length_error("vector::reserve");
}

int32_t open(int32_t number, plat::Window, const KivPortConfig* config) {
    throwIfAsked();
    testPort.portNumber = number;
    testPort.channelCount = config->channelCount;
    kiv::linkPort(&testPort);
    return 1;
}
int32_t close(kiv::DriverPort* port, kiv::CloseMode) {
    throwIfAsked();
    kiv::unlinkPort(port);
    kiv::freeAllEvents(port);
    return 1;
}
int32_t command(kiv::DriverPort*, int32_t, const char*) { throw std::bad_alloc(); }
void dataWrite(kiv::DriverPort*, int32_t, const uint8_t*, int32_t, int32_t) { throw std::bad_alloc(); }
int32_t unprotoWrite(kiv::DriverPort*, KivFrameHeader*, const uint8_t*, int32_t) { throw 7; }
int32_t parameter(kiv::DriverPort*, const char*) { throw std::runtime_error("parameter"); }

const kiv::DriverOps kOps = {"none.dll", "v%d.%02d test (%s)", "Jan  1 2000", false, 1, open, close, command,
                             dataWrite,  unprotoWrite,         parameter};

} // namespace

const kiv::DriverOps& kiv::driverOps() { return kOps; }

TEST(Exports, NothingThrownByTheDriverLeavesAnExport) {
    KivPortConfig config{};
    config.channelCount = 2;
    throwing = true;
    EXPECT_EQ(0, OpenKivDriver(1, nullptr, &config));
    EXPECT_EQ(nullptr, kiv::portRegistry().head);

    throwing = false;
    ASSERT_EQ(1, OpenKivDriver(1, nullptr, &config));
    throwing = true;
    int32_t tag = 0;
    KivFrameHeader header{};
    char text[] = "A 1";
    EXPECT_EQ(0, WriteKivDriver(1, KIV_KIND_COMMAND, 1, "C", 1, nullptr));
    EXPECT_EQ(0, WriteKivDriver(1, KIV_KIND_DATA, 1, "x", 1, &tag));
    EXPECT_EQ(0, WriteKivDriver(1, KIV_KIND_UNPROTO, 0, "x", 1, &header));
    EXPECT_EQ(0, StatKivDriver(1, KIV_STAT_COMMAND, 1, text, 0));
    EXPECT_EQ(0, StatKivDriver(1, KIV_STAT_PARAMETER, 0, text, 0));
    EXPECT_EQ(0, CloseKivDriver(1));

    // The unload closes what is left; a close that throws does not keep the port linked.
    kiv::onProcessDetach(nullptr, kiv::DetachKind::LibraryUnload);
    EXPECT_EQ(nullptr, kiv::portRegistry().head);
    kiv::freeAllEvents(&testPort);
}
