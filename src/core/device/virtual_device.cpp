#include "core/device/virtual_device.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "core/common/text.hpp"
#include "core/device/device_texts.hpp"
#include "core/device/flash_cipher.hpp"
#include "core/device/loader_session.hpp"
#include "core/device/rfc2217.hpp"
#include "core/device/virtual_chip.hpp"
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

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct VirtualDevice::State {
    // One client's link and the thread that serves it.
    struct Connection {
        TcpSocket link;
        bool rfc2217 = false;
        std::thread thread;
        std::atomic<bool> done{false};
        std::atomic<std::int64_t> last_heard{0};  // steady clock, milliseconds
    };

    DeviceConfig config;
    std::unique_ptr<VirtualFlash> flash;
    TcpListener listener;
    TcpListener rfc2217_listener;
    std::uint16_t port = 0;
    std::uint16_t rfc2217_port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
    bool stopped = false;

    std::mutex connections_lock;
    std::list<std::unique_ptr<Connection>> connections;
    // The client the chip talks to: the first to send a byte while nobody else had it.
    std::mutex owner_lock;
    const Connection* owner = nullptr;
    std::mutex emit_lock;

    void emit(const DeviceEvent& event) {
        std::lock_guard guard(emit_lock);
        if (config.on_event) config.on_event(event);
    }

    void run() {
        while (!stopping) {
            for (bool rfc2217 : {false, true}) {
                auto client = (rfc2217 ? rfc2217_listener : listener).accept(kPoll / 2);
                if (!client) {
                    std::this_thread::sleep_for(kPoll);  // e.g. out of descriptors: try again shortly
                    continue;
                }
                reap();
                if (*client) admit(std::move(**client), rfc2217);
            }
        }
        // Every link ends at once: a client blocked in a write or a read lets go.
        std::lock_guard guard(connections_lock);
        for (auto& connection : connections) connection->link.shutdown();
        for (auto& connection : connections) connection->thread.join();
        connections.clear();
    }

    void reap() {
        std::lock_guard guard(connections_lock);
        for (auto at = connections.begin(); at != connections.end();) {
            if ((*at)->done) {
                (*at)->thread.join();
                at = connections.erase(at);
            } else {
                ++at;
            }
        }
    }

    // With every place taken, the client heard from least recently makes room (never the one
    // the chip talks to, which the idle limit ends instead).
    void admit(TcpSocket link, bool rfc2217) {
        std::lock_guard guard(connections_lock);
        if (connections.size() >= config.max_clients) {
            Connection* oldest = nullptr;
            {
                std::lock_guard owner_guard(owner_lock);
                for (auto& connection : connections) {
                    if (connection.get() == owner || connection->done) continue;
                    if (!oldest || connection->last_heard < oldest->last_heard) oldest = connection.get();
                }
            }
            if (!oldest) {
                link.close();
                emit({DeviceEvent::Kind::refused, 0, 0, kDeviceFull});
                return;
            }
            oldest->link.shutdown();
        }
        auto connection = std::make_unique<Connection>();
        connection->link = std::move(link);
        connection->rfc2217 = rfc2217;
        connection->last_heard = now_ms();
        Connection* raw = connection.get();
        connection->thread = std::thread([this, raw] {
            serve(*raw);
            raw->done = true;
        });
        connections.push_back(std::move(connection));
    }

    // True when `connection` has the chip, taking it when nobody has.
    bool take_chip(const Connection& connection) {
        std::lock_guard guard(owner_lock);
        if (!owner) owner = &connection;
        return owner == &connection;
    }

    bool holds_chip(const Connection& connection) {
        std::lock_guard guard(owner_lock);
        return owner == &connection;
    }

    void release_chip(const Connection& connection) {
        std::lock_guard guard(owner_lock);
        if (owner == &connection) owner = nullptr;
    }

    void serve(Connection& connection) {
        TcpSocket& link = connection.link;
        link.set_no_delay();
        // A client that takes no answer for this long is gone: its write fails.
        link.set_timeouts(config.write_limit, config.write_limit);
        emit({DeviceEvent::Kind::connected, 0, 0, {}});
        const auto on_event = [this](const DeviceEvent& event) { emit(event); };
        // socket://: every link finds the chip in its ROM loader. rfc2217://: the link's DTR and
        // RTS drive the chip, which boots as the link opens.
        std::optional<LoaderSession> session;
        std::optional<VirtualChip> chip;
        Rfc2217Server telnet;
        bool dtr = telnet.dtr(), rts = telnet.rts();  // as the chip has seen them
        std::string out;
        if (connection.rfc2217) {
            out = Rfc2217Server::greeting();
            chip.emplace(*flash, config.faults, config.security, on_event, [this] { return flash_as_booted(); });
            chip->power_on(VirtualChip::Clock::now());
        }
        std::string in(kReadChunk, '\0');
        std::string uart;
        std::vector<SerialEvent> events;
        std::string why;
        while (!stopping) {
            auto wait = kPoll;
            if (chip) {
                const auto now = VirtualChip::Clock::now();
                uart.clear();
                if (const auto next = chip->pump(now, uart)) {
                    wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*next - now) +
                                          std::chrono::milliseconds(1),
                                      std::chrono::milliseconds(1), kPoll);
                }
                Rfc2217Server::escape(uart, out);
            }
            if (!out.empty()) {
                auto sent = link.write_all(out);
                out.clear();
                if (!sent) {
                    why = sent.error();
                    break;
                }
            }
            // The chip's client may not hold it by saying nothing; the others wait harmlessly
            // until a newcomer needs their place.
            const bool in_loader = !chip || chip->in_loader();
            if (in_loader && holds_chip(connection) &&
                now_ms() - connection.last_heard > config.idle_limit.count()) {
                why = kDroppedIdle;
                break;
            }
            auto ready = link.wait_readable(wait);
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
            connection.last_heard = now_ms();
            const std::string_view bytes(in.data(), *got);
            LoaderSession::Link link_state = LoaderSession::Link::keep;
            if (!chip) {
                if (!take_chip(connection)) {
                    why = kDeviceBusy;
                    break;
                }
                if (!session) session.emplace(*flash, config.faults, on_event, config.security);
                link_state = session->receive(bytes, out);
            } else {
                events.clear();
                telnet.receive(bytes, events, out);
                for (const SerialEvent& event : events) {
                    if (event.kind == SerialEvent::Kind::data) {
                        // Only the ROM loader listens; it talks to one client at a time.
                        if (!chip->in_loader()) continue;
                        if (!take_chip(connection)) {
                            why = kDeviceBusy;
                            break;
                        }
                        uart.clear();
                        link_state = chip->receive(event.bytes, uart);
                        Rfc2217Server::escape(uart, out);
                        if (link_state == LoaderSession::Link::close) break;
                    } else if (event.kind == SerialEvent::Kind::dtr || event.kind == SerialEvent::Kind::rts) {
                        // Each change as it came: two changes in one read are two edges to the
                        // chip (DTR up then RTS down takes it into its ROM loader).
                        (event.kind == SerialEvent::Kind::dtr ? dtr : rts) = event.on;
                        chip->set_lines(dtr, rts, VirtualChip::Clock::now());
                        if (!chip->in_loader()) release_chip(connection);
                    }
                }
                if (!why.empty()) break;
            }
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
        // Closed once the thread is joined: another thread may still shut the link down.
        link.shutdown();
        // The chip is free before anyone hears that this client has gone.
        release_chip(connection);
        emit({DeviceEvent::Kind::disconnected, 0, 0, why});
        if (session) session->end();
        if (chip) chip->end();
    }

    std::vector<std::uint8_t> flash_as_booted() const {
        std::vector<std::uint8_t> stored = flash->snapshot();
        if (!config.security.flash_encryption) return stored;
        return decrypted_flash(stored);
    }
};

Result<std::unique_ptr<VirtualDevice>> VirtualDevice::start(DeviceConfig config) {
    if (!valid_flash_size(config.flash_size)) {
        return fail(fmt::format(kBadFlashSize, config.flash_size));
    }
    auto state = std::make_unique<State>();
    TAVRO_TRY(auto flash, VirtualFlash::open(config.flash_size, config.flash_file, config.grow_flash_file));
    state->flash = std::move(flash);
    auto listener = TcpListener::listen(config.host, config.port);
    if (!listener) return fail(fmt::format(kDeviceCannotListen, config.host, config.port, listener.error()));
    state->listener = std::move(*listener);
    state->port = state->listener.port();
    auto rfc2217_listener = TcpListener::listen(config.host, config.rfc2217_port);
    if (!rfc2217_listener) {
        return fail(fmt::format(kDeviceCannotListen, config.host, config.rfc2217_port, rfc2217_listener.error()));
    }
    state->rfc2217_listener = std::move(*rfc2217_listener);
    state->rfc2217_port = state->rfc2217_listener.port();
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

std::string VirtualDevice::rfc2217_url() const {
    return "rfc2217://" + url_host(state_->config.host) + ":" + std::to_string(state_->rfc2217_port);
}

std::uint16_t VirtualDevice::rfc2217_port() const { return state_->rfc2217_port; }

std::vector<std::uint8_t> VirtualDevice::flash_snapshot() const { return state_->flash->snapshot(); }

std::vector<std::uint8_t> VirtualDevice::flash_as_booted() const { return state_->flash_as_booted(); }

const DeviceSecurity& VirtualDevice::security() const { return state_->config.security; }

std::uint32_t VirtualDevice::flash_size() const { return state_->flash->size(); }

Result<void> VirtualDevice::stop() {
    if (state_->stopped) return {};
    state_->stopped = true;
    state_->stopping = true;
    if (state_->thread.joinable()) state_->thread.join();
    state_->listener.close();
    state_->rfc2217_listener.close();
    return state_->flash->flush();
}

}  // namespace tavro
