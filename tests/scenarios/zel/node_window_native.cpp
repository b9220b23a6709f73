/*
 * Drives the fake window through the handle read from the driver's globals at each call.
 */
#include "platform/linux/node_window_fake.h"
#include "tests/scenarios/zel/node_window.h"
#include "zel/node_port.h"

void deliverNodeMessages() { plat::fakeDeliverPosted(zel::nodeGlobals().hiddenWindow); }

void tickNodeTimer() { plat::fakeTick(zel::nodeGlobals().hiddenWindow); }
