// The drivers' own records on the platform's heap blocks (platform/memory.h), held by owning
// handles while an opening is under way, so that every failure leaves by the same path.
#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "platform/memory.h"

namespace kiv {

// A record made by makeRecord: constructed in a platform block, destroyed and released here.
template <class T>
void destroyRecord(T* record) {
    if (!record) return;
    record->~T();
    plat::releaseBlock(record);
}
struct RecordDeleter {
    template <class T>
    void operator()(T* record) const {
        destroyRecord(record);
    }
};
template <class T>
using RecordHandle = std::unique_ptr<T, RecordDeleter>;

// A value-initialised T; empty when the heap has no block for it.
template <class T>
RecordHandle<T> makeRecord() {
    void* block = plat::allocateBlock(sizeof(T));
    return RecordHandle<T>(block ? new (block) T() : nullptr);
}

// A table of count zeroed records. Zeroed bytes are a valid record only for a plain one.
struct TableDeleter {
    void operator()(void* table) const { plat::releaseBlock(table); }
};
template <class T>
using TableHandle = std::unique_ptr<T[], TableDeleter>;
template <class T>
TableHandle<T> makeZeroedTable(std::size_t count) {
    static_assert(std::is_trivially_copyable<T>::value, "a table of zeroed bytes holds plain records only");
    return TableHandle<T>(static_cast<T*>(plat::allocateZeroed(count, sizeof(T))));
}
template <class T>
void releaseTable(T* table) {
    plat::releaseBlock(table);
}

// Runs an undo step when the scope is left, unless dismissed because the work succeeded.
template <class Undo>
class ScopeGuard {
public:
    explicit ScopeGuard(Undo undo) : undo_(undo) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard() {
        if (armed_) undo_();
    }
    void dismiss() { armed_ = false; }

private:
    Undo undo_;
    bool armed_ = true;
};

} // namespace kiv
