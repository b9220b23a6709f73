// The notification that goes with every event a host write makes: posted to a window of the
// writing thread and read back by that thread's message loop, as the driver posts one per event
// and the host reads them. Part of the floor a host write pays beside its send. One file per
// system (notify_floor_win32.cpp, notify_floor_native.cpp).
#pragma once
#include <memory>

namespace benchfloor {

class Notifications {
public:
    Notifications(); // on the thread that posts and reads
    ~Notifications();
    void post();
    // Reads every notification posted so far; returns how many.
    int readAll();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace benchfloor
