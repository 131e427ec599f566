#include "core/app/app_flash.hpp"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/flash/backup_store.hpp"
#include "core/flash/flash_message.hpp"

namespace tavro {
namespace {

// The real flash that is running, its current run ended or not.
bool real_flash_under_way(const FlashSession& flash) { return flash.running() && flash.job() != nullptr; }

// esptool ends by itself; how often its end is looked for.
constexpr std::chrono::milliseconds kFlashEndPoll{50};

}  // namespace

void sync_flash_message(AppState& state) {
    // The virtual device booted what a successful flash wrote: that is the news to keep showing.
    if (state.device_boot && state.flash.status == FlashStatus::Succeeded) {
        if (state.message != *state.device_boot) state.message = *state.device_boot;
        return;
    }
    sync_flash_message(state.flash, state.message);
}

std::filesystem::path backups_root(const App& app) { return app.folders.data.settings / kBackupsFolderName; }

bool station_running(const AppState& state) {
    if (!state.station) return false;
    auto station = state.station->lock();
    // A station whose lock a failure poisoned may still have esptools running: count it as busy.
    return !station || (*station)->running();
}

// The helpers below answer with a bool, a pointer or nothing rather than a Result: they run on the
// way out (headless end, window close), where a poisoned lock has nothing left to wait for or
// abort, so its work is skipped on purpose instead of passing a failure up to nobody.
namespace {

// The station, when one has a device still being written (a poisoned station counts as one; a
// poisoned application state gives none).
std::shared_ptr<SharedStation> running_station(App& app) {
    auto state = app.state.lock();
    if (!state || !station_running(**state)) return nullptr;
    return (*state)->station;
}

bool station_still_running(SharedStation& station) {
    auto held = station.lock();
    return !held || (*held)->running();
}

}  // namespace

bool real_flash_running(App& app) {
    {
        auto state = app.state.lock();
        if (!state) return true;
        if (real_flash_under_way((*state)->flash)) return true;
    }
    return running_station(app) != nullptr;
}

void wait_for_real_flash(App& app) {
    // Each run's end starts the next one (advance), until the flash has ended.
    for (;;) {
        std::shared_ptr<std::atomic<bool>> finished;
        if (auto state = app.state.lock()) {
            if (!real_flash_under_way((*state)->flash)) break;
            finished = (*state)->flash.job()->run().finished;
        } else {
            break;
        }
        while (!finished->load()) std::this_thread::sleep_for(kFlashEndPoll);
        if (auto state = app.state.lock()) {
            (*state)->flash.advance();
            sync_flash_message(**state);
        }
    }
    // Every device of the station is recorded by its own esptool's end; a poisoned station is
    // left alone (its esptools still end by themselves).
    if (auto station = running_station(app)) {
        while (!station->poisoned() && station_still_running(*station)) std::this_thread::sleep_for(kFlashEndPoll);
    }
}

void abort_real_flash(App& app, std::chrono::milliseconds limit) {
    std::shared_ptr<std::atomic<bool>> finished;
    if (auto state = app.state.lock()) {
        if (real_flash_under_way((*state)->flash)) {
            finished = (*state)->flash.job()->run().finished;
            (*state)->flash.abort();
            (*state)->message = flash_aborted_message((*state)->flash);
        }
    }
    std::vector<std::shared_ptr<std::atomic<bool>>> ends;
    if (finished) ends.push_back(finished);
    if (auto station = running_station(app)) {
        if (auto held = station->lock()) {
            for (const StationDevice& device : (*held)->devices)
                if (device.state == DeviceState::Running && device.job) ends.push_back(device.job->run().finished);
            (*held)->abort(std::nullopt);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (const auto& end : ends)
        while (!end->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(kFlashEndPoll);
}

}  // namespace tavro
