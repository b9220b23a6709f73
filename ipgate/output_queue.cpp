#include "ipgate/output_queue.h"

#include <new>

namespace ipgate {

namespace {
// Sent bytes are cut off the front only once they are this many and more than what waits, so
// that a queue draining in small steps does not move its rest for every step.
constexpr std::size_t kCompactAt = 64 * 1024;
} // namespace

bool OutputQueue::append(const void* bytes, std::size_t count) {
    try {
        bytes_.append(static_cast<const char*>(bytes), count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void OutputQueue::consume(std::size_t count) {
    head_ += count < size() ? count : size();
    if (empty()) {
        bytes_.clear();
        head_ = 0;
    } else if (head_ >= kCompactAt && head_ > size()) {
        bytes_.erase(0, head_);
        head_ = 0;
    }
}

void OutputQueue::clear() {
    std::string().swap(bytes_);
    head_ = 0;
}

} // namespace ipgate
