// A text in a fixed buffer of Size bytes, its NUL included. Appends that would not fit are
// refused and leave the text as it was, so a caller can refuse the whole call instead.
#pragma once
#include <cstddef>
#include <cstring>

namespace generic {

template <std::size_t Size>
class BoundedText {
public:
    static constexpr std::size_t capacity = Size;

    const char* c_str() const { return text_; }
    char* data() { return text_; }
    std::size_t length() const { return length_; }
    bool empty() const { return length_ == 0; }

    void clear() {
        length_ = 0;
        text_[0] = 0;
    }
    bool append(const char* bytes, std::size_t count) {
        if (count >= Size - length_) return false;
        std::memcpy(text_ + length_, bytes, count);
        length_ += count;
        text_[length_] = 0;
        return true;
    }
    bool append(const char* text) { return append(text, std::strlen(text)); }
    bool append(char c) { return append(&c, 1); }
    bool assign(const char* text) {
        clear();
        return append(text);
    }

private:
    char text_[Size] = {};
    std::size_t length_ = 0;
};

} // namespace generic
