// The driver's hidden window as a scenario drives it, on the host's thread. Natively what the
// node posts waits in the fake window and its timer ticks only when asked
// (node_window_native.cpp); under Wine the host thread's message loop dispatches both itself,
// and these run them at once instead (node_window_wine.cpp).
#pragma once

// Dispatches the node messages waiting for the hidden window.
void deliverNodeMessages();
// One tick of the hidden window's timer: the poll of the send queues.
void tickNodeTimer();
