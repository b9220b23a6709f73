// Notifications natively, as the stand-in window of the native host queues them: a locked queue.
#include <cstdint>
#include <deque>
#include <mutex>

#include "bench/drivers/notify_floor.h"

namespace benchfloor {

struct Notifications::State {
    std::mutex m;
    std::deque<std::intptr_t> queue;
};

Notifications::Notifications() : state_(new State) {}
Notifications::~Notifications() = default;

void Notifications::post() {
    std::lock_guard<std::mutex> g(state_->m);
    state_->queue.push_back(1);
}

int Notifications::readAll() {
    int n = 0;
    std::unique_lock<std::mutex> g(state_->m);
    while (!state_->queue.empty()) {
        state_->queue.pop_front();
        ++n;
        g.unlock(); // the host reads each event outside the queue's lock
        g.lock();
    }
    return n;
}

} // namespace benchfloor
