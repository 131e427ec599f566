// The virtual device over its socket, and its flash file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/common/byte_writes.hpp"
#include "core/device/device_texts.hpp"
#include "core/device/rfc2217.hpp"
#include "core/device/slip.hpp"
#include "core/device/virtual_device.hpp"
#include "core/device/virtual_flash.hpp"
#include "core/platform/socket.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string sync_request() {
    std::string packet("\x00\x08\x24\x00\x00\x00\x00\x00\x07\x07\x12\x20", 12);
    packet += std::string(32, '\x55');
    std::string wire;
    slip_encode(packet, wire);
    return wire;
}

// Reads until `count` frames came or the link closed.
std::vector<std::string> read_frames(TcpSocket& link, std::size_t count) {
    std::vector<std::string> frames;
    SlipDecoder decoder(1 << 16);
    char buffer[4096];
    while (frames.size() < count) {
        auto got = link.read(buffer, sizeof buffer);
        if (!got || *got == 0) break;
        decoder.feed(std::string_view(buffer, *got), [&](std::string_view f) { frames.emplace_back(f); });
    }
    return frames;
}

TEST(VirtualFlash, AFileHoldsTheFlashAndEveryWriteAtOnce) {
    test_support::TempFolder folder;
    const auto path = folder / "flash.bin";
    { std::ofstream(path, std::ios::binary) << "boot"; }
    // A file of another size than the flash's is likely no flash image: refused unless asked.
    auto unasked = VirtualFlash::open(1u << 20, path);
    ASSERT_FALSE(unasked);
    EXPECT_NE(unasked.error().find("--grow"), std::string::npos) << unasked.error();
    EXPECT_EQ(file_bytes(path), "boot");
    auto flash = VirtualFlash::open(1u << 20, path, true);
    ASSERT_TRUE(flash) << flash.error();
    EXPECT_EQ((*flash)->read(0, 6), (std::vector<std::uint8_t>{'b', 'o', 'o', 't', 0xFF, 0xFF}));
    EXPECT_EQ(std::filesystem::file_size(path), 1u << 20);  // grown to the flash, erased
    const std::uint8_t app[] = {'a', 'p', 'p'};
    ASSERT_TRUE((*flash)->write(0x10000, app));
    // On the disk while the flash is still open: a killed process keeps it.
    EXPECT_EQ(file_bytes(path).substr(0x10000, 4), "app\xFF");
    EXPECT_FALSE((*flash)->write(0xFFFFF, app));
    EXPECT_EQ(file_bytes(path).substr(0xFFFFF), "\xFF");

    const auto big = folder / "big.bin";
    std::ofstream(big, std::ios::binary) << std::string((1u << 20) + 1, 'x');
    auto refused = VirtualFlash::open(1u << 20, big, true);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("more than the flash"), std::string::npos) << refused.error();
}

TEST(VirtualDevice, ServesOneClientAtATimeOnItsPortAndStops) {
    std::mutex lock;
    std::vector<std::string> events;
    DeviceConfig config;
    config.flash_size = 1u << 20;
    config.on_event = [&](const DeviceEvent& e) {
        std::lock_guard guard(lock);
        events.push_back(describe(e));
    };
    auto device = VirtualDevice::start(config);
    ASSERT_TRUE(device) << device.error();
    EXPECT_EQ((*device)->url(), "socket://127.0.0.1:" + std::to_string((*device)->port()));
    EXPECT_NE((*device)->port(), 0);

    {
        auto first = TcpSocket::connect("127.0.0.1", (*device)->port());
        ASSERT_TRUE(first) << first.error();
        first->set_timeouts(std::chrono::seconds(5), std::chrono::seconds(5));
        // A sync cut in two pieces still gets its eight answers.
        const std::string wire = sync_request();
        ASSERT_TRUE(first->write_all(wire.substr(0, 5)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(first->write_all(wire.substr(5)));
        EXPECT_EQ(read_frames(*first, 8).size(), 8u);
    }
    // The first client gone, the next one is served.
    auto second = TcpSocket::connect("127.0.0.1", (*device)->port());
    ASSERT_TRUE(second);
    second->set_timeouts(std::chrono::seconds(5), std::chrono::seconds(5));
    ASSERT_TRUE(second->write_all(sync_request()));
    EXPECT_EQ(read_frames(*second, 8).size(), 8u);

    ASSERT_TRUE((*device)->stop());
    EXPECT_TRUE(read_frames(*second, 1).empty());  // the link closed
    std::lock_guard guard(lock);
    EXPECT_EQ(events, (std::vector<std::string>{"connected", "disconnected", "connected",
                                                "disconnected: the device stopped"}));
}

std::string request(std::uint8_t op, const std::string& data) {
    std::string packet{'\0',
                       static_cast<char>(op),
                       static_cast<char>(data.size() & 0xFF),
                       static_cast<char>(data.size() >> 8),
                       0,
                       0,
                       0,
                       0};
    packet += data;
    std::string wire;
    slip_encode(packet, wire);
    return wire;
}

struct Recorder {
    std::mutex lock;
    std::vector<std::string> events;
    std::condition_variable changed;

    void operator()(const DeviceEvent& e) {
        std::lock_guard guard(lock);
        events.push_back(describe(e));
        changed.notify_all();
    }
    // Until `event` has come `times` times.
    bool wait_for(const std::string& event, std::size_t times = 1) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] {
            return static_cast<std::size_t>(std::count(events.begin(), events.end(), event)) >= times;
        });
    }
};

Result<TcpSocket> client_of(VirtualDevice& device) {
    auto link = TcpSocket::connect("127.0.0.1", device.port());
    if (link) link->set_timeouts(std::chrono::seconds(5), std::chrono::seconds(5));
    return link;
}

// Ends the device on another thread and tells whether it ended within the limit (a hung stop
// leaves the test failing, not hanging).
bool stops_within(std::unique_ptr<VirtualDevice> device, std::chrono::seconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread([device = std::move(device), done]() mutable {
        (void)device->stop();
        done->set_value();
    }).detach();
    return ended.wait_for(limit) == std::future_status::ready;
}

// A client that connects and says nothing holds nothing: the next one is served at once.
// One that talks while the chip is taken is told "busy" by the link closing.
TEST(VirtualDevice, AnIdleClientHoldsNothingAndASecondTalkerIsTurnedAway) {
    auto recorder = std::make_shared<Recorder>();
    DeviceConfig config;
    config.flash_size = 1u << 20;
    config.on_event = [recorder](const DeviceEvent& e) { (*recorder)(e); };
    auto device = VirtualDevice::start(config);
    ASSERT_TRUE(device) << device.error();

    auto idle = client_of(**device);
    ASSERT_TRUE(idle);
    auto talker = client_of(**device);
    ASSERT_TRUE(talker);
    ASSERT_TRUE(talker->write_all(sync_request()));
    EXPECT_EQ(read_frames(*talker, 8).size(), 8u);

    // The idle one speaks up while the chip is taken.
    ASSERT_TRUE(idle->write_all(sync_request()));
    EXPECT_TRUE(read_frames(*idle, 1).empty());
    EXPECT_TRUE(recorder->wait_for(std::string("disconnected: ") + kDeviceBusy));
    // The chip's client goes on.
    ASSERT_TRUE(talker->write_all(sync_request()));
    EXPECT_EQ(read_frames(*talker, 8).size(), 8u);
}

// The chip's client that stays silent past the idle limit is dropped and frees the chip.
TEST(VirtualDevice, TheChipsSilentClientIsDropped) {
    auto recorder = std::make_shared<Recorder>();
    DeviceConfig config;
    config.flash_size = 1u << 20;
    config.idle_limit = std::chrono::milliseconds(300);
    config.on_event = [recorder](const DeviceEvent& e) { (*recorder)(e); };
    auto device = VirtualDevice::start(config);
    ASSERT_TRUE(device) << device.error();
    auto first = client_of(**device);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->write_all(sync_request()));
    EXPECT_EQ(read_frames(*first, 8).size(), 8u);
    EXPECT_TRUE(recorder->wait_for(std::string("disconnected: ") + kDroppedIdle));
    auto second = client_of(**device);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->write_all(sync_request()));
    EXPECT_EQ(read_frames(*second, 8).size(), 8u);
}

// A client that asks for the whole flash through the stub and never reads the answer is dropped
// once the answer waits past the write limit, and stop() never waits on it.
TEST(VirtualDevice, AClientThatReadsNothingNeitherHoldsTheDeviceNorItsStop) {
    auto recorder = std::make_shared<Recorder>();
    DeviceConfig config;
    config.write_limit = std::chrono::milliseconds(300);
    config.on_event = [recorder](const DeviceEvent& e) { (*recorder)(e); };
    auto device = VirtualDevice::start(config);
    ASSERT_TRUE(device) << device.error();
    auto hog = client_of(**device);
    ASSERT_TRUE(hog);
    const std::string code = "stub";
    std::string wire = request(0x05, u32_bytes(4) + u32_bytes(1) + u32_bytes(0x800) + u32_bytes(0x40380000));
    std::string data = u32_bytes(4) + u32_bytes(0) + u32_bytes(0) + u32_bytes(0) + code;
    std::string packet{'\0', '\x07', static_cast<char>(data.size()), 0};
    std::uint8_t sum = 0xEF;
    for (char c : code) sum ^= static_cast<std::uint8_t>(c);
    packet += u32_bytes(sum) + data;
    slip_encode(packet, wire);
    wire += request(0x06, u32_bytes(0) + u32_bytes(0x40380000));
    // READ_FLASH of all 16 MiB, 64 KiB packets, none waiting for an acknowledgement.
    wire += request(0xD2, u32_bytes(0) + u32_bytes(16u << 20) + u32_bytes(0x10000) + u32_bytes(0xFFFF));
    ASSERT_TRUE(hog->write_all(wire));
    EXPECT_TRUE(recorder->wait_for(std::string("disconnected: ") + kTimedOutText));

    auto next = client_of(**device);
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->write_all(sync_request()));
    EXPECT_EQ(read_frames(*next, 8).size(), 8u);
    // A second hog, this time still blocked when the device stops.
    next->close();
    EXPECT_TRUE(recorder->wait_for("disconnected", 1));
    auto second = client_of(**device);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->write_all(wire));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(stops_within(std::move(*device), std::chrono::seconds(2)));
}

// SET-CONTROL for one line, as pyserial's rfc2217 client sends it.
std::string set_control(std::uint8_t value) {
    return {static_cast<char>(telnet::kIac),
            static_cast<char>(telnet::kSb),
            static_cast<char>(telnet::kComPortOption),
            static_cast<char>(rfc2217::kSetControl),
            static_cast<char>(value),
            static_cast<char>(telnet::kIac),
            static_cast<char>(telnet::kSe)};
}

// Reads until `text` came, the link closed or 5 s passed; what was read.
std::string read_until(TcpSocket& link, std::string_view text) {
    std::string seen;
    char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        auto ready = link.wait_readable(std::chrono::milliseconds(100));
        if (!ready) break;
        if (!*ready) continue;
        auto got = link.read(buffer, sizeof buffer);
        if (!got || *got == 0) break;
        seen.append(buffer, *got);
    }
    return seen;
}

// esptool's reset into the ROM loader, its second half (DTR up, RTS down) arriving in one read:
// each change reaches the chip in turn, as two edges, not as the lines' final state.
TEST(VirtualDevice, TwoLineChangesInOneReadAreTwoEdges) {
    DeviceConfig config;
    config.flash_size = 1u << 20;
    auto device = VirtualDevice::start(config);
    ASSERT_TRUE(device) << device.error();
    auto link = TcpSocket::connect("127.0.0.1", (*device)->rfc2217_port());
    ASSERT_TRUE(link) << link.error();
    link->set_timeouts(std::chrono::seconds(5), std::chrono::seconds(5));
    EXPECT_NE(read_until(*link, "rst:0x1").find("rst:0x1 (POWERON)"), std::string::npos);  // as the link opens
    ASSERT_TRUE(link->write_all(set_control(rfc2217::kDtrOff) + set_control(rfc2217::kRtsOn)));  // EN low
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(link->write_all(set_control(rfc2217::kDtrOn) + set_control(rfc2217::kRtsOff)));
    const std::string after = read_until(*link, "waiting for download");
    EXPECT_NE(after.find("boot:0x0 (DOWNLOAD(USB/UART0))"), std::string::npos) << after;
    EXPECT_NE(after.find("waiting for download"), std::string::npos) << after;
}

TEST(VirtualDevice, RefusesASizeNoFlashChipHas) {
    DeviceConfig config;
    config.flash_size = 3u << 20;
    EXPECT_FALSE(VirtualDevice::start(config));
    DeviceFaults faults;
    EXPECT_TRUE(add_device_fault("drop-at=40", faults));
    EXPECT_EQ(faults.drop_at_percent, 40u);
    for (const char* bad : {"drop-at=101", "drop-at=", "drop-at=5x", "sync"}) {
        EXPECT_FALSE(add_device_fault(bad, faults)) << bad;
    }
}

}  // namespace
}  // namespace tavro
