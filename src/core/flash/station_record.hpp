#pragma once
// One line of the station log: what one device got, and how it went.
#include <chrono>
#include <optional>
#include <string>

#include "core/flash/flash_mode.hpp"
#include "core/monitor/boot_watch.hpp"

namespace tavro {

struct StationRecord {
    std::chrono::system_clock::time_point time;  // when the device finished
    std::string port;
    std::string chip;
    std::string mac;
    std::string image;   // the file's name
    std::string sha256;  // the image's digest, lower-case hex
    FlashMode mode = FlashMode::Full;
    std::string result;  // "ok", "failed" or "aborted"
    double seconds = 0;
    std::string error;
    // Whether it booted after the write, when that was checked.
    std::optional<BootResult> boot;
};

// "2026-12-16T06:01:02.345Z"
std::string utc_timestamp(std::chrono::system_clock::time_point time);

// The record as one JSON object on one line, ended by "\n":
// {"time", "port", "chip", "mac", "image", "sha256", "mode", "result", "seconds", "error"}, then
// {"booted", "project", "version"} when the boot was checked.
std::string station_record_line(const StationRecord& record);

}  // namespace tavro
