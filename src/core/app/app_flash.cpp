#include "core/app/app_flash.hpp"

#include <atomic>
#include <memory>
#include <thread>

#include "core/flash/flash_message.hpp"

namespace tavro {
namespace {

// The finished flag of the real run that is running, or null.
std::shared_ptr<std::atomic<bool>> running_real_run(const FlashSession& flash) {
    const auto* run = std::get_if<RealRun>(&flash.run);
    if (!flash.running() || !run || run->finished->load()) return nullptr;
    return run->finished;
}

// esptool ends by itself; how often its end is looked for.
constexpr std::chrono::milliseconds kFlashEndPoll{50};

}  // namespace

void sync_flash_message(AppState& state) { sync_flash_message(state.flash, state.message); }

bool real_flash_running(App& app) {
    auto state = app.state.lock();
    if (!state) return true;
    return running_real_run((*state)->flash) != nullptr;
}

void wait_for_real_flash(App& app) {
    std::shared_ptr<std::atomic<bool>> finished;
    if (auto state = app.state.lock()) finished = running_real_run((*state)->flash);
    if (!finished) return;
    while (!finished->load()) std::this_thread::sleep_for(kFlashEndPoll);
    if (auto state = app.state.lock()) {
        (*state)->flash.advance();
        sync_flash_message(**state);
    }
}

void abort_real_flash(App& app, std::chrono::milliseconds limit) {
    std::shared_ptr<std::atomic<bool>> finished;
    if (auto state = app.state.lock()) {
        finished = running_real_run((*state)->flash);
        if (!finished) return;
        (*state)->flash.abort();
        (*state)->message = flash_aborted_message((*state)->flash);
    }
    if (!finished) return;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!finished->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kFlashEndPoll);
}

}  // namespace tavro
