#include "core/device/virtual_device.hpp"

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "core/common/text.hpp"
#include "core/device/device_texts.hpp"
#include "core/device/loader_session.hpp"
#include "core/device/virtual_flash.hpp"
#include "core/platform/socket.hpp"

namespace tavro {
namespace {

// How long the thread waits on the port or the link before it looks whether to stop.
constexpr std::chrono::milliseconds kPoll{100};
constexpr std::size_t kReadChunk = 64 * 1024;

bool valid_flash_size(std::uint32_t size) {
    return size >= (1u << 20) && size <= (64u << 20) && (size & (size - 1)) == 0;
}

}  // namespace

struct VirtualDevice::State {
    DeviceConfig config;
    std::unique_ptr<VirtualFlash> flash;
    TcpListener listener;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
    bool stopped = false;

    void emit(const DeviceEvent& event) const {
        if (config.on_event) config.on_event(event);
    }

    void run() {
        while (!stopping) {
            auto client = listener.accept(kPoll);
            if (!client) {
                std::this_thread::sleep_for(kPoll);  // e.g. out of descriptors: try again shortly
                continue;
            }
            if (*client) serve(std::move(**client));
        }
    }

    void serve(TcpSocket link) {
        link.set_no_delay();
        emit({DeviceEvent::Kind::connected, 0, 0, {}});
        LoaderSession session(*flash, config.faults, [this](const DeviceEvent& event) { emit(event); });
        std::string in(kReadChunk, '\0');
        std::string out;
        std::string why;
        while (!stopping) {
            auto ready = link.wait_readable(kPoll);
            if (!ready) {
                why = ready.error();
                break;
            }
            if (!*ready) continue;
            auto got = link.read(in.data(), in.size());
            if (!got) {
                why = got.error();
                break;
            }
            if (*got == 0) break;  // the client closed the link
            const auto link_state = session.receive(std::string_view(in.data(), *got), out);
            if (!out.empty()) {
                auto sent = link.write_all(out);
                out.clear();
                if (!sent) {
                    why = sent.error();
                    break;
                }
            }
            if (link_state == LoaderSession::Link::close) {
                why = kDroppedByFault;
                break;
            }
        }
        if (stopping && why.empty()) why = kDeviceStopped;
        link.close();
        emit({DeviceEvent::Kind::disconnected, 0, 0, why});
        session.end();
    }
};

Result<std::unique_ptr<VirtualDevice>> VirtualDevice::start(DeviceConfig config) {
    if (!valid_flash_size(config.flash_size)) {
        return fail(fmt::format(kBadFlashSize, config.flash_size));
    }
    auto state = std::make_unique<State>();
    TAVRO_TRY(auto flash, VirtualFlash::open(config.flash_size, config.flash_file));
    state->flash = std::move(flash);
    auto listener = TcpListener::listen(config.host, config.port);
    if (!listener) return fail(fmt::format(kDeviceCannotListen, config.host, config.port, listener.error()));
    state->listener = std::move(*listener);
    state->port = state->listener.port();
    state->config = std::move(config);
    State* raw = state.get();
    state->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<VirtualDevice>(new VirtualDevice(std::move(state)));
}

VirtualDevice::VirtualDevice(std::unique_ptr<State> state) : state_(std::move(state)) {}

VirtualDevice::~VirtualDevice() { (void)stop(); }

std::string VirtualDevice::url() const {
    return "socket://" + url_host(state_->config.host) + ":" + std::to_string(state_->port);
}

std::uint16_t VirtualDevice::port() const { return state_->port; }

std::vector<std::uint8_t> VirtualDevice::flash_snapshot() const { return state_->flash->snapshot(); }

std::uint32_t VirtualDevice::flash_size() const { return state_->flash->size(); }

Result<void> VirtualDevice::stop() {
    if (state_->stopped) return {};
    state_->stopped = true;
    state_->stopping = true;
    if (state_->thread.joinable()) state_->thread.join();
    state_->listener.close();
    return state_->flash->flush();
}

}  // namespace tavro
