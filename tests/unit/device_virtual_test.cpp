// The virtual device over its socket, and its flash file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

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
    auto flash = VirtualFlash::open(1u << 20, path);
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
    auto refused = VirtualFlash::open(1u << 20, big);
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
