// Native stand-in for the host's window: records every posted message and answers sent ones.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/native_window.h"

namespace testsupport {

struct PostedMessage {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

class RecordingHost : public plat::NativeWindow {
public:
    // Answer for a sent message (the login request): gets wParam and the text at lParam.
    std::function<std::intptr_t(std::uint32_t message, std::uintptr_t wParam, const char* text)> answer;

    void posted(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard<std::mutex> g(m_);
        posts_.push_back({message, wParam, lParam});
        cv_.notify_all();
    }

    std::intptr_t sent(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::string text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        {
            std::lock_guard<std::mutex> g(m_);
            requests_.push_back(text);
            cv_.notify_all();
        }
        return answer ? answer(message, wParam, text.c_str()) : 0;
    }

    std::vector<PostedMessage> posts() {
        std::lock_guard<std::mutex> g(m_);
        return posts_;
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> g(m_);
        return requests_;
    }
    // Waits until at least n messages have been posted; false on time-out.
    bool waitForPosts(std::size_t n, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return posts_.size() >= n; });
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        posts_.clear();
        requests_.clear();
    }
    void* window() { return static_cast<plat::NativeWindow*>(this); }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<PostedMessage> posts_;
    std::vector<std::string> requests_;
};

// Collects the operator message boxes shown while it lives.
class MessageBoxRecorder {
public:
    struct Box {
        std::string text, title;
        std::uint32_t style;
    };
    MessageBoxRecorder() {
        boxes().clear();
        plat::setMessageBoxHook(&MessageBoxRecorder::record);
    }
    ~MessageBoxRecorder() { plat::setMessageBoxHook(nullptr); }
    static std::vector<Box>& boxes() {
        static std::vector<Box> b;
        return b;
    }

private:
    static void record(const char* text, const char* title, std::uint32_t style) {
        boxes().push_back({text, title, style});
    }
};

} // namespace testsupport
