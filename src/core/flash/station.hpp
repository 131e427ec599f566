#pragma once
// The flash station: one image written to many devices at once, each by an esptool of its own,
// so that one failing, hanging or unplugged device never holds up another. Every finished device
// leaves a record line in the station log.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.hpp"
#include "core/common/poisonable.hpp"
#include "core/common/result.hpp"
#include "core/flash/esptool.hpp"
#include "core/flash/esptool_run.hpp"
#include "core/flash/flash_mode.hpp"
#include "core/monitor/boot_watch.hpp"

namespace tavro {

using StationClock = std::chrono::steady_clock;

inline constexpr const char* kStationLogName = "station-log.jsonl";
// More esptool processes than a USB hub has ports gains nothing and costs memory.
inline constexpr std::size_t kMaxStationDevices = 32;

enum class DeviceState { Waiting, Running, Ok, Failed, Aborted };

const char* device_state_name(DeviceState state);

struct StationDevice {
    std::string port;
    DeviceState state = DeviceState::Waiting;
    std::string stage;
    std::uint8_t progress = 0;
    std::string chip;  // as esptool names it, once it has told
    std::string mac;
    std::string error;  // why it failed: esptool's error line, or how it ended
    std::string hint;   // what the user can do about it
    std::optional<StationClock::time_point> started_at;
    std::optional<StationClock::time_point> ended_at;
    RealRun run;
    std::string last_line;  // esptool's last words, for a failure that names no error
    bool recorded = false;
    // After a good write, when asked: the port read until the app starts (recorded once it ends).
    std::shared_ptr<BootWatch> boot;
    std::optional<BootResult> boot_result;

    bool finished() const {
        return state == DeviceState::Ok || state == DeviceState::Failed || state == DeviceState::Aborted;
    }
    double seconds(StationClock::time_point now) const;
};

// What the station was asked to do, its mode already read (parse_flash_mode).
struct StationRequest {
    std::string path;
    std::vector<std::string> ports;
    FlashMode mode = FlashMode::Full;
};

// The checks before a station starts, after its mode was read: the file as for a single flash,
// then the ports: at least one, none blank, none twice (a port named twice would be written by two
// esptools at once), at most kMaxStationDevices.
Result<void> check_station_request(const StationRequest& request);

struct Station {
    std::string path;
    std::string name;                   // the image's file name
    std::optional<FlashMode> mode;      // none before the first start
    std::string sha256;                 // of the image as it was when the station started
    std::vector<std::string> warnings;  // the pre-flight check's, as the flash dialog shows them
    std::filesystem::path log_path;     // where records go; empty: none are written
    std::vector<StationDevice> devices;
    std::string record_error;             // the last record that could not be written, and why
    std::optional<BootCheck> boot_check;  // whether each written device is watched booting
    std::function<void()> boot_done;      // advances the station when a watch ends

    bool watching_boot() const;

    bool running() const;
    // Takes in what each device's esptool printed, ends the devices whose esptool has ended and
    // records each finished device once.
    void advance(StationClock::time_point now = StationClock::now());
    // Kills the esptool of the device on `port`, or of every unfinished device; each ends as
    // aborted and is recorded. False when no device is on that port.
    bool abort(const std::optional<std::string>& port, StationClock::time_point now = StationClock::now());
    Json view(StationClock::time_point now = StationClock::now()) const;
};

using SharedStation = Poisonable<Station>;

// The command for one port (the single flash's, so every device is written the same way).
using EsptoolCommandFor = std::function<EsptoolCommand(const std::string& port)>;

struct StationStart {
    StationRequest request;
    std::string sha256;
    std::vector<std::string> warnings;
    std::filesystem::path log_path;
    std::optional<BootCheck> boot_check;
};

// Starts an esptool for every port at once. The station is shared with the threads that wait for
// each esptool: when one ends they advance the station, so its record is written even while
// nobody asks for the station's state. A device whose esptool cannot be started fails alone.
std::shared_ptr<SharedStation> start_station(StationStart start, const EsptoolCommandFor& command_for,
                                             StationClock::time_point now = StationClock::now());

// The view of no station at all: nothing running, no devices.
Json empty_station_view();

}  // namespace tavro
