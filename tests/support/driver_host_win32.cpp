// The host stand-in under Wine: the driver DLL loaded by name, its window a real one on a
// thread with a message loop (HostThread).
#include <memory>

#include "tests/support/driver_host.h"
#include "tests/support/win32_host.h"

namespace testsupport {

const bool kUnderWine = true;

struct DriverHost::Mode {
    std::string dllName; // or the path of the copy
    std::unique_ptr<DriverCopy> copy;
    DriverDll dll;
    std::unique_ptr<HostThread> host;
};

DriverHost::DriverHost(const char* dllName) : mode_(new Mode) {
    mode_->dllName = dllName;
    load();
}

DriverHost::DriverHost(const char* dllName, const char* settingsName, const std::string& settingsText)
    : mode_(new Mode) {
    mode_->copy.reset(new DriverCopy(dllName, settingsName, settingsText));
    if (!mode_->copy->ready()) return; // loaded() tells
    mode_->dllName = mode_->copy->path();
    load();
}

DriverHost::DriverHost(const DriverExports& linked) : mode_(new Mode) {
    DriverDll& d = mode_->dll;
    d.open = linked.open;
    d.close = linked.close;
    d.read = linked.read;
    d.write = linked.write;
    d.stat = linked.stat;
    load();
}

DriverHost::~DriverHost() {
    mode_->host.reset();
    mode_->dll.unload();
    mode_->copy.reset(); // once the library is gone
}

std::string DriverHost::fileBeside(const std::string& name) {
    return mode_->copy ? mode_->copy->readBeside(name) : std::string();
}

bool DriverHost::loaded() const { return mode_->dll.open != nullptr; }

bool DriverHost::load() {
    if (!loaded()) {
        if (mode_->dllName.empty()) return false;
        if (!mode_->dll.load(mode_->dllName.c_str())) return false;
        MessageBoxCapture::install(mode_->dll.module);
    }
    if (!mode_->host) {
        mode_->host.reset(new HostThread(&mode_->dll));
        mode_->host->window().answer = [this](const char* text) { return answer ? answer(text) : 0; };
        mode_->host->window().onEvent = [this](const Event& e) {
            if (onEvent) onEvent({e.kind, e.channel, e.data, e.header});
        };
    }
    return true;
}

void DriverHost::unload() {
    onHostThread([&] { mode_->dll.unload(); });
}

std::int32_t DriverHost::open(std::int32_t port, const KivPortConfig& config) {
    std::int32_t r = 0;
    KivPortConfig c = config;
    onHostThread([&] { r = mode_->dll.open(port, mode_->host->hwnd(), &c); });
    return r;
}

std::int32_t DriverHost::close(std::int32_t port) {
    std::int32_t r = 0;
    onHostThread([&] { r = mode_->dll.close(port); });
    return r;
}

std::int32_t DriverHost::write(std::int32_t port, std::int32_t kind, std::int32_t channel, const void* data,
                               std::int32_t length, std::int32_t* tag) {
    std::int32_t r = 0;
    onHostThread([&] { r = mode_->dll.write(port, kind, channel, data, length, tag); });
    return r;
}

std::int32_t DriverHost::stat(std::int32_t port, std::int32_t request, std::int32_t channel, void* buffer) {
    std::int32_t r = 0;
    onHostThread([&] { r = mode_->dll.stat(port, request, channel, buffer, 0); });
    return r;
}

std::int32_t DriverHost::readExport(std::int32_t* port, std::int32_t* kind, std::int32_t* channel, char* data,
                                    std::int32_t* length, KivFrameHeader* header) {
    return mode_->dll.read(port, kind, channel, data, length, header);
}

void* DriverHost::window() const { return mode_->host ? mode_->host->hwnd() : nullptr; }

void DriverHost::onHostThread(const std::function<void()>& fn) { mode_->host->run(fn); }

void DriverHost::readOnNotify(bool on) {
    onHostThread([&] { mode_->host->window().readEvents = on; });
}

void DriverHost::keepEvents(bool on) {
    onHostThread([&] { mode_->host->window().keepEvents = on; });
}

void DriverHost::lean() {
    onHostThread([&] { mode_->host->window().lean = true; });
}

void DriverHost::serveNotifications() { mode_->host->serve(); }

std::vector<HostMessageBox> DriverHost::takeMessageBoxes() {
    std::vector<HostMessageBox> out;
    for (const MessageBoxCapture::Box& b : MessageBoxCapture::take()) out.push_back({b.text, b.title, b.style});
    return out;
}

std::vector<HostEvent> DriverHost::events() {
    std::vector<HostEvent> out;
    for (const Event& e : mode_->host->window().events()) out.push_back({e.kind, e.channel, e.data, e.header});
    return out;
}

std::vector<HostNotification> DriverHost::notifications() {
    std::vector<HostNotification> out;
    static const UINT notify = RegisterWindowMessageA(KIVDRV_NOTIFY_NAME);
    for (const auto& n : mode_->host->window().notifies()) out.push_back({n.first, n.second, notify});
    return out;
}

std::vector<std::string> DriverHost::requests() { return mode_->host->window().requests(); }

void DriverHost::clearEvents() { mode_->host->window().clear(); }

} // namespace testsupport
