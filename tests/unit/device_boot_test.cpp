// The virtual chip's boot: the bootloader's error paths in its boot log, the auto-reset circuit
// behind DTR and RTS, and the RFC 2217 server's side of the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/device/boot_log.hpp"
#include "core/device/rfc2217.hpp"
#include "core/device/virtual_chip.hpp"
#include "firmware_fixtures.hpp"

namespace tavro {
namespace {

using test_support::Bytes;

// The text of each line, ESP-IDF lines without their time: "E boot: ...".
std::vector<std::string> texts(const std::vector<BootLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        const auto open = line.text.find(" (");
        const auto close = line.text.find(") ");
        if (line.text.size() > 2 && line.text[1] == ' ' && open == 1 && close != std::string::npos) {
            out.push_back(line.text.substr(0, 1) + " " + line.text.substr(close + 2));
        } else {
            out.push_back(line.text);
        }
    }
    return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

Bytes flash_with_bootloader() {
    Bytes flash(0x40000, 0xFF);
    test_support::place(flash, 0, test_support::sealed({Bytes(64, 0x11)}, true));
    return flash;
}

// A bootloader whose description's ESP-IDF version holds a line feed (found by fuzz_boot_log): the
// log's lines hold no control character, and still never go back in time.
TEST(DeviceBoot, TextsFromTheFlashBreakNoLine) {
    std::ifstream in(std::string(TAVRO_SOURCE_DIR) + "/fuzz/seeds/fuzz_boot_log/version-with-line-feed.bin",
                     std::ios::binary);
    const Bytes flash{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(flash.empty());
    const BootRun run = boot_from_flash(flash, boot_log_format::kPowerOn);
    ASSERT_FALSE(run.lines.empty());
    std::uint32_t last = 0;
    for (const BootLine& line : run.lines) {
        EXPECT_TRUE(std::none_of(line.text.begin(), line.text.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) << line.text;
        EXPECT_GE(line.at_ms, last);
        last = line.at_ms;
    }
}

TEST(DeviceBoot, TheBootloaderSaysWhyNothingBootsAndTheChipStartsOver) {
    // No partition table.
    Bytes flash = flash_with_bootloader();
    BootRun run = boot_from_flash(flash, boot_log_format::kPowerOn);
    auto lines = texts(run.lines);
    EXPECT_TRUE(contains(lines, "E flash_parts: partition 0 invalid magic number 0xffff"));
    EXPECT_TRUE(contains(lines, "E boot: Failed to verify partition table"));
    EXPECT_EQ(lines.back(), "E boot: load partition table error!");
    EXPECT_TRUE(run.restarts);
    EXPECT_EQ(run.next.code, boot_log_format::kSoftwareSystem.code);

    // A table whose factory slot is empty and whose OTA slot holds another chip's app.
    Bytes table = test_support::concat({test_support::partition_row(0, 0x00, 0x10000, 0x10000, "factory"),
                                        test_support::partition_row(0, 0x10, 0x20000, 0x10000, "ota_0")});
    test_support::place(flash, 0x8000, table);
    test_support::place(flash, 0x20000, test_support::sealed({Bytes(64, 0x22)}, true, std::nullopt, 5));
    run = boot_from_flash(flash, boot_log_format::kPowerOn);
    lines = texts(run.lines);
    const std::vector<std::string> tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "E esp_image: image at 0x10000 has invalid magic byte (nothing flashed here?)",
                        "E boot: Factory app partition is not bootable",
                        "E boot_comm: mismatch chip ID, expected 9, found 5",
                        "E boot: OTA app partition slot 0 is not bootable",
                        "E boot: No bootable app partitions in the partition table"}));
    EXPECT_FALSE(run.app);
    EXPECT_TRUE(run.restarts);
}

// A chip behind the classic auto-reset circuit, its lines driven as esptool and a monitor drive them.
struct Board {
    using Clock = VirtualChip::Clock;
    std::unique_ptr<VirtualFlash> flash = std::move(*VirtualFlash::open(1u << 20));
    std::vector<std::string> events;
    VirtualChip chip{*flash,
                     {},
                     {},
                     [this](const DeviceEvent& e) { events.push_back(describe(e)); },
                     [this] { return flash->snapshot(); }};
    Clock::time_point now = Clock::now();

    // Sets the lines one at a time, as a serial port's SET-CONTROL requests come.
    void lines(bool dtr, bool rts) {
        now += std::chrono::milliseconds(2);
        chip.set_lines(dtr, rts, now);
    }
    std::string printed(std::chrono::milliseconds later = std::chrono::seconds(2)) {
        now += later;
        std::string out;
        chip.pump(now, out);
        return out;
    }
};

TEST(DeviceBoot, DtrAndRtsResetTheChipAsABoardsAutoResetCircuitDoes) {
    Board board;
    board.chip.power_on(board.now);
    EXPECT_NE(board.printed().find("rst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)"), std::string::npos);
    EXPECT_FALSE(board.chip.in_loader());

    // esptool's classic reset: EN low, then through both-asserted to GPIO0 low, then released.
    board.lines(false, true);
    board.lines(true, true);
    board.lines(true, false);
    board.lines(false, false);
    EXPECT_EQ(
        board.printed(),
        "ESP-ROM:esp32s3-20210327\r\nBuild:Mar 27 2021\r\nrst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0))\r\n"
        "waiting for download\r\n");
    EXPECT_TRUE(board.chip.in_loader());

    // Its hard reset: RTS alone. The flash is erased: the ROM finds no header, over and over.
    board.lines(false, true);
    EXPECT_FALSE(board.chip.in_loader());
    board.lines(false, false);
    const std::string boot = board.printed();
    EXPECT_NE(boot.find("boot:0x8 (SPI_FAST_FLASH_BOOT)\r\ninvalid header: 0xffffffff\r\n"), std::string::npos);
    EXPECT_NE(boot.find("rst:0x7 (TG0WDT_SYS_RST)"), std::string::npos);

    // Both lines asserted and left so (a terminal that opens the port): the chip boots the flash.
    board.lines(false, true);
    board.lines(true, true);
    EXPECT_EQ(board.printed(std::chrono::milliseconds(50)), "");
    const std::string later = board.printed();
    EXPECT_NE(later.find("boot:0x8 (SPI_FAST_FLASH_BOOT)"), std::string::npos) << later;
    EXPECT_EQ(std::count(board.events.begin(), board.events.end(), "reset"), 3);
}

TEST(DeviceBoot, Rfc2217ServerAgreesAnswersAndUnescapes) {
    Rfc2217Server server;
    std::vector<SerialEvent> events;
    std::string reply;
    const auto bytes = [](std::initializer_list<int> values) {
        std::string out;
        for (int v : values) out.push_back(static_cast<char>(v));
        return out;
    };
    // WILL COM-PORT-OPTION is agreed to once; DO BINARY likewise.
    server.receive(bytes({255, 251, 44, 255, 251, 44, 255, 253, 0}), events, reply);
    EXPECT_EQ(reply, bytes({255, 253, 44, 255, 251, 0}));
    reply.clear();
    // SET-BAUDRATE 921600, then DTR on and RTS on, with data cut inside an IAC IAC between them.
    server.receive(bytes({255, 250, 44, 1, 0, 14, 16, 0, 255, 240, 'a', 255}), events, reply);
    server.receive(bytes({255, 'b', 255, 250, 44, 5, 8, 255, 240, 255, 250, 44, 5, 11, 255, 240}), events, reply);
    EXPECT_EQ(reply, bytes({255, 250, 44, 101, 0,   14,  16,  0,  255, 240, 255, 250,
                            44,  105, 8,  255, 240, 255, 250, 44, 105, 11,  255, 240}));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, SerialEvent::Kind::baud);
    EXPECT_EQ(events[0].value, 921600u);
    EXPECT_EQ(events[1].bytes, bytes({'a', 255, 'b'}));
    EXPECT_EQ(events[2].kind, SerialEvent::Kind::dtr);
    EXPECT_EQ(events[3].kind, SerialEvent::Kind::rts);
    EXPECT_TRUE(server.dtr() && server.rts());
    std::string escaped;
    Rfc2217Server::escape(bytes({1, 255, 2}), escaped);
    EXPECT_EQ(escaped, bytes({1, 255, 255, 2}));
}

}  // namespace
}  // namespace tavro
