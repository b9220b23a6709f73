// The bytes of one channel that its socket has not taken yet, in the order they were sent.
#pragma once
#include <cstddef>
#include <string>

namespace ipgate {

class OutputQueue {
public:
    std::size_t size() const { return bytes_.size() - head_; }
    bool empty() const { return head_ == bytes_.size(); }
    const char* front() const { return bytes_.data() + head_; }
    // Adds bytes at the end; false when there is no memory for them (nothing added).
    bool append(const void* bytes, std::size_t count);
    // Drops `count` bytes from the front (they have been sent).
    void consume(std::size_t count);
    // Drops everything and gives the memory back.
    void clear();

private:
    std::string bytes_;
    std::size_t head_ = 0; // bytes before it are sent
};

} // namespace ipgate
