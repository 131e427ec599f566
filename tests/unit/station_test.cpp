// The flash station's parts that need no esptool: its request checks, what it reads from esptool's
// output, its records.
#include "core/flash/station.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/common/json.hpp"
#include "core/flash/esptool_identity.hpp"
#include "core/flash/flash_session.hpp"
#include "core/flash/flash_texts.hpp"
#include "core/flash/station_record.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// Feeds tables of hand-written cases to the request check and the output parsers and compares
// whole answers, error texts included, so a reworded message fails here. The request cases need
// real files in a TempFolder because the check looks at the disk; the parser and record cases use
// fixed strings and times. The tests share no state and may run in any order.
TEST(StationRequest, IsCheckedBeforeAnythingStarts) {
    TempFolder temp;
    const std::string image = (temp / "a.bin").string();
    std::ofstream(image) << "x";
    std::vector<std::string> too_many;
    // The loop includes its upper bound, which makes one port too many: with the limit of 32 the
    // list runs from COM1 to COM33.
    for (std::size_t i = 0; i <= kMaxStationDevices; ++i) too_many.push_back("COM" + std::to_string(i + 1));
    struct Case {
        StationRequest request;
        std::string error;  // empty: accepted
    };
    // A folder given as the image counts as missing firmware. Ports are trimmed before they are
    // compared, so " COM3 " repeats "COM3" and is named without its blanks, while " \t" is no port
    // at all.
    const Case cases[] = {
        {{image, {"COM3", "COM4"}, FlashMode::Full}, ""},
        {{(temp / "missing.bin").string(), {"COM3"}, FlashMode::App}, kFirmwareMissing},
        {{temp.path().string(), {"COM3"}, FlashMode::App}, kFirmwareMissing},
        {{image, {}, FlashMode::Full}, kStationNoPorts},
        {{image, {"COM3", " \t"}, FlashMode::Full}, kNoRealPort},
        {{image, {"COM3", "COM4", " COM3 "}, FlashMode::Full}, "串口 COM3 选了两次"},
        {{image, too_many, FlashMode::Full}, "一次最多烧录 32 个设备"},
    };
    for (const Case& c : cases) {
        // An accepted request turns into "" in the comparison below, so it fails against an
        // expected error.
        auto checked = check_station_request(c.request);
        if (c.error.empty()) EXPECT_TRUE(checked) << checked.error();
        else EXPECT_EQ(checked ? "" : checked.error(), c.error) << c.request.ports.size();
    }
}

// One device under two names would be written by two esptools at once and counted twice.
TEST(StationRequest, OneDeviceUnderTwoNamesIsRefused) {
    TempFolder temp;
    const std::string image = (temp / "a.bin").string();
    std::ofstream(image) << "x";
    // An ordinary file is enough as a device, since the check compares paths and opens no port.
    const std::string device = (temp / "ttyFAKE0").string();
    std::ofstream(device) << "";
    fs::create_directory(temp / "by-id");
    // The folder by-id must exist for ".." to resolve; the text differs from `device` but leads to
    // the same file.
    const std::string dotted = (temp / "by-id" / ".." / "ttyFAKE0").string();
    const std::string linked = (temp / "by-id" / "usb-TAVRO-if00").string();
    struct Case {
        std::vector<std::string> ports;
        std::string error;  // empty: accepted
    };
    // Host names are compared by the address they stand for, in any letter case and any IPv6
    // spelling; scheme and query do not count, and port 04000 equals 4000. In the last case
    // another port number or another address makes another device, so all four are accepted.
    std::vector<Case> cases = {
        {{"socket://127.0.0.1:4000", "socket://localhost:4000"},
         "串口 socket://127.0.0.1:4000 和 socket://localhost:4000 是同一台设备，一台设备只能烧录一次"},
        {{"socket://LOCALHOST:4000", "rfc2217://127.0.0.1:4000?logging=debug"},
         "串口 socket://LOCALHOST:4000 和 rfc2217://127.0.0.1:4000?logging=debug 是同一台设备，一台设备只能烧录一次"},
        {{"socket://[::1]:4000", "socket://[0:0:0:0:0:0:0:1]:04000"},
         "串口 socket://[::1]:4000 和 socket://[0:0:0:0:0:0:0:1]:04000 是同一台设备，一台设备只能烧录一次"},
        {{"socket://127.0.0.1:4000", "socket://127.0.0.1:4001", "socket://127.0.0.2:4000", device}, ""},
    };
#ifndef _WIN32
    // A device file under two paths, and a /dev/serial/by-id link to it (Windows' ports are COM
    // names, compared as such).
    cases.push_back(
        {{device, dotted}, "串口 " + device + " 和 " + dotted + " 是同一台设备，一台设备只能烧录一次"});
    // The link comes first in its request because the message names the two ports in request
    // order.
    fs::create_symlink(device, linked);
    cases.push_back(
        {{linked, device}, "串口 " + linked + " 和 " + device + " 是同一台设备，一台设备只能烧录一次"});
#else
    // COM names in any case, with or without the prefix COM10 and above are opened with: each named
    // as written.
    cases.push_back({{"COM10", R"(\\.\com10)"}, R"(串口 COM10 和 \\.\com10 是同一台设备，一台设备只能烧录一次)"});
#endif
    for (const Case& c : cases) {
        auto checked = check_station_request({image, c.ports, FlashMode::Full});
        if (c.error.empty()) EXPECT_TRUE(checked) << checked.error();
        else EXPECT_EQ(checked ? "" : checked.error(), c.error) << c.ports[0];
    }
}

// An address comes back in lower case, with six or eight bytes. A label that merely contains MAC,
// a value that is no address and a label without a value give nullopt.
TEST(EsptoolIdentity, ChipAndMacFromEitherEsptool) {
    struct Case {
        const char* line;
        std::optional<std::string> chip;
        std::optional<std::string> mac;
    };
    const Case cases[] = {
        {"Chip is ESP32-S3 (QFN56) (revision v0.2)", "ESP32-S3 (QFN56) (revision v0.2)", {}},
        {"Chip type:          ESP32-S3 (QFN56) (revision v0.2)", "ESP32-S3 (QFN56) (revision v0.2)", {}},
        {"MAC: 7C:DF:A1:3E:2B:11", {}, "7c:df:a1:3e:2b:11"},
        {"MAC:                7c:df:a1:3e:2b:11", {}, "7c:df:a1:3e:2b:11"},
        {"MAC:                7c:df:a1:ff:fe:3e:2b:11", {}, "7c:df:a1:ff:fe:3e:2b:11"},
        {"BASE MAC:           7c:df:a1:3e:2b:11", {}, {}},
        {"MAC_EXT:            ff:fe", {}, {}},
        {"MAC: not an address", {}, {}},
        {"Chip type:", {}, {}},
        {"Detecting chip type... ESP32-S3", {}, {}},
    };
    // Each line goes through both parsers, so a chip line must give no address and an address line
    // no chip.
    for (const Case& c : cases) {
        EXPECT_EQ(esptool_chip(c.line), c.chip) << c.line;
        EXPECT_EQ(esptool_mac(c.line), c.mac) << c.line;
    }
}

TEST(StationRecord, OneJsonLineInTheFieldOrder) {
    using namespace std::chrono;
    EXPECT_EQ(utc_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
    // 2026-12-16 06:01:02.345 UTC
    const system_clock::time_point when{milliseconds(1797400862345)};
    // The last three digits of the count, 345, are the milliseconds; the epoch above shows they
    // are written even when zero.
    EXPECT_EQ(utc_timestamp(when), "2026-12-16T06:01:02.345Z");
    // The byte 0xff is never valid UTF-8, so the record carries U+FFFD, the bytes ef bf bd, in its
    // place. The last member is nullopt and adds no key.
    const std::string line = station_record_line({when, "COM3", "ESP32-S3", "7c:df:a1:3e:2b:11", "a.bin", "ab",
                                                  FlashMode::Full, "failed", 2.5, "bad \xff", std::nullopt});
    ASSERT_EQ(line.back(), '\n');
    // The only newline is the final one, so a log can be read back line by line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const Json record = Json::parse(line);
    std::vector<std::string> keys;
    for (const auto& [key, _] : record.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "port", "chip", "mac", "image", "sha256", "mode", "result",
                                              "seconds", "error"}));
    EXPECT_EQ(record["error"], "bad \xef\xbf\xbd");
    EXPECT_EQ(record["seconds"], 2.5);
}

}  // namespace
}  // namespace tavro
