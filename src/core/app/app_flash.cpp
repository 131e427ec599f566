#include "core/app/app_flash.hpp"

#include "core/flash/flash_message.hpp"

namespace tavro {

void sync_flash_message(AppState& state) { sync_flash_message(state.flash, state.message); }

bool station_running(const AppState& state) {
    if (!state.station) return false;
    auto station = state.station->lock();
    // A station whose lock a failure poisoned may still have esptools running: count it as busy.
    return !station || (*station)->running();
}

}  // namespace tavro
