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
};

} // namespace ipgatetest
