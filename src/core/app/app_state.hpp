#pragma once
// The whole backend state behind the one application lock.
#include <memory>
#include <optional>
#include <string>

#include "core/app/app_texts.hpp"
#include "core/firmware/loader.hpp"
#include "core/flash/flash_session.hpp"
#include "core/flash/station.hpp"
#include "core/monitor/monitor_session.hpp"
#include "core/platform/folders.hpp"
#include "core/screen/frame.hpp"
#include "core/screen/png_cache.hpp"
#include "core/sim/sim_state.hpp"
#include "core/upgrade/upgrade_session.hpp"

namespace tavro {

struct AppState {
    SimState sim;
    Frame frame;
    std::optional<FirmwareInfo> firmware;
    std::string message = kStartMessage;
    FlashSession flash;
    // The last flash station; none before the first. Its own lock, taken after this one.
    std::shared_ptr<SharedStation> station;
    UpgradeSession upgrade;
    // The serial monitor of the last monitor_start; none before. Taken under this lock, used outside it.
    std::shared_ptr<MonitorSession> monitor;
    // What the virtual device said when it last booted its flash; stands in for the flash's
    // success message until the next flash starts.
    std::optional<std::string> device_boot;

    // Not state of the device: the last PNG made of the frame.
    PngCache png;
};

AppState make_default_state(const Folders& folders);

}  // namespace tavro
