// The driver linked into the test under Wine instead of loaded, so that a test can reach the
// port's state (its limits, its switches).
#pragma once
#include "framework/port_registry.h"
#include "ipgate/telnet_port.h"
#include "tests/win32/ipgate/ipgate_fixture.h"

namespace ipgatetest {

class LinkedDriver : public PortFixture {
protected:
    testsupport::DriverHost* makeHost() override {
        return new testsupport::DriverHost(
            testsupport::DriverExports{&OpenKivDriver, &CloseKivDriver, &ReadKivDriver, &WriteKivDriver, &StatKivDriver});
    }
    ipgate::TelnetPortState* state() { return ipgate::telnetState(kiv::findPort(kPort)); }

    // Linked in, the driver keeps its log beside the test program (the build's bin folder),
    // where a loaded copy would keep it beside itself: it goes with the port.
    void TearDown() override {
        PortFixture::TearDown();
        char program[MAX_PATH];
        const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
        std::string log(program, n < sizeof program ? n : 0);
        log = log.substr(0, log.find_last_of('\\') + 1) + "ipgate.log";
        DeleteFileA(log.c_str());
    }
};

} // namespace ipgatetest
